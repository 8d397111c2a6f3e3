// StdinLines: the request lines of standard input, read on a thread of their own.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "KovariKit/Channel.hpp"

namespace kovari::StdinLines {

// The longest request line read. A question with its whole history is a few hundred kilobytes at
// most (an answer is cut at 48 KiB); this is far above that, and a line of it costs a few times its
// size while it is read, queued and parsed. A longer line is dropped up to its line feed and
// arrives as `overlongMark` followed by its first `overlongHeadBytes` bytes: no request starts so,
// so the service loop refuses it as too long (with the id it finds in those bytes), and the next
// line reads as usual.
inline constexpr std::size_t maxLineBytes = 4 * 1024 * 1024;
inline constexpr char overlongMark = '\0';
inline constexpr std::size_t overlongHeadBytes = 64 * 1024;
inline bool isOverlong(std::string_view line) {
    return !line.empty() && line.front() == overlongMark;
}

// Cuts bytes into request lines (LF or CRLF), trimmed of white space and line breaks, empty ones
// dropped. Each byte is looked at once however the input is split.
class LineCutter {
public:
    // The lines completed by these bytes.
    std::vector<std::string> feed(std::string_view bytes);
    // At the end of input: the last line, which has no line feed.
    std::vector<std::string> finish();

private:
    void complete(std::string_view raw, std::vector<std::string>& lines);

    std::string pending_;
    bool overlong_ = false;  // the current line passed maxLineBytes and is being dropped
    std::string head_;       // meanwhile, its first overlongHeadBytes bytes
};

// Lines read but not yet taken by the service, at most: while the loop serves a request that
// takes long (a "start" waits for its servers), the input goes on being read, and a sender that
// goes on writing then meets these bounds. Room for one longest line and many short ones; a line
// past either bound is dropped and handed to the stream's `dropped` function.
inline constexpr std::size_t maxQueuedLines = 256;
inline constexpr std::size_t maxQueuedBytes = maxLineBytes + 4 * 1024 * 1024;
// What a queued line counts against maxQueuedBytes: its text and what holding it costs.
inline std::size_t queuedBytes(const std::string& line) {
    return line.size() + 64;
}

// What the reader tells, on its thread, of the lines dropped for want of room: the lines dropped
// one after another (none queued between) make a run of NoticeRun, whose first line is handed to
// `first` and whose count of the rest to `more`. Either function may be empty.
struct Dropped {
    std::function<void(const std::string& line)> first;
    std::function<void(std::size_t count)> more;
};

// Lines of the file descriptor as LineCutter cuts them, queued within the bounds above. A "stop"
// request is never dropped: it is queued past the bounds if need be, and the stream ends with it
// (the service ends there, so nothing after it is read). The reader thread (1 MiB stack) is
// detached and ends with the input, a stop, or the process.
Stream<std::string> stream(int fd = 0, Dropped dropped = {});

// The same cutting over bytes already read, for tests: returns the complete lines and keeps the
// rest.
std::vector<std::string> cut(std::string& pending);

}  // namespace kovari::StdinLines
