// ServerSentEvents: cuts a streamed response body into the payloads of its "data:" lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kovari {

// Owned by one reader; keeps the bytes after the last complete line between pieces.
class ServerSentEvents {
public:
    // Appends the piece and returns the payloads of every line it completed, in order. Each "data:"
    // line is its own payload (no joining), trimmed of spaces and tabs, empty payloads included;
    // other lines are dropped.
    std::vector<std::string> feed(std::string_view piece);

private:
    std::string buffer_;
};

}  // namespace kovari
