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
// arrives as the empty text, which no request can be (empty lines are dropped), so the service
// loop answers it like any other line that is no request, and the next line reads as usual.
inline constexpr std::size_t maxLineBytes = 4 * 1024 * 1024;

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

// What the reader tells, on its thread, of the lines dropped for want of room. A sender that goes
// on writing into a full queue would otherwise be told of each line (a hundred megabytes of short
// lines cost seconds of work and more bytes out than in): only the first line of a run of drops
// (lines dropped one after another, none queued between) is handed over, so that a sender who
// sent one request too many learns which; the rest of the run is counted and told as one number,
// once the run ends (a line is queued again, or the input ends) and, while it goes on or the input
// is quiet, every `dropsToldEvery` at most. Either function may be empty.
struct Dropped {
    std::function<void(const std::string& line)> first;
    std::function<void(std::size_t count)> more;
};
inline constexpr auto dropsToldEvery = std::chrono::seconds(1);

// Lines of the file descriptor as LineCutter cuts them, queued within the bounds above. The reader
// thread (1 MiB stack) is detached and ends with the input or the process.
Stream<std::string> stream(int fd = 0, Dropped dropped = {});

// The same cutting over bytes already read, for tests: returns the complete lines and keeps the
// rest.
std::vector<std::string> cut(std::string& pending);

}  // namespace kovari::StdinLines
