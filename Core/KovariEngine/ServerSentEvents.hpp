// ServerSentEvents: cuts a streamed response body into the payloads of its "data:" lines.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kovari {

// Owned by one reader; keeps the bytes after the last complete line between pieces.
class ServerSentEvents {
public:
    // The longest line read. One event carries a token or a few; a whole answer's worth of text,
    // every character escaped, fits in it many times over. A longer line throws
    // LlamaError::badReply instead of growing the buffer without end.
    static constexpr std::size_t maxLineBytes = 1 << 20;

    // Appends the piece and returns the payloads of every line it completed, in order. Each "data:"
    // line is its own payload (no joining), trimmed of spaces and tabs, empty payloads included;
    // other lines are dropped. Each byte is searched once however the body is split.
    std::vector<std::string> feed(std::string_view piece);

    // The lines completed so far that were not blank: events, comments and other fields alike,
    // so a reader can bound what a stream costs whatever its lines carry.
    std::size_t lines() const { return lines_; }

private:
    std::string buffer_;
    std::size_t lines_ = 0;
};

}  // namespace kovari
