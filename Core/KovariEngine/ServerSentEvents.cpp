/*
 * Collects body pieces in a buffer, cuts them at line feeds and returns what follows "data:"; the
 * unfinished rest waits for the next call.
 */
#include "KovariEngine/ServerSentEvents.hpp"

#include "KovariEngine/LlamaError.hpp"
#include "KovariKit/Text.hpp"
#include "System/Utf8.hpp"

namespace kovari {

std::vector<std::string> ServerSentEvents::feed(std::string_view piece) {
    const std::size_t searched = buffer_.size();  // the kept bytes hold no line feed
    buffer_.append(piece);
    std::vector<std::string> payloads;
    std::size_t start = 0;
    // After feed("data: a\r\nda") returns "a", "da" stays buffered, and the next search starts at
    // offset 2.
    for (auto end = buffer_.find('\n', searched); end != std::string::npos;
         end = buffer_.find('\n', start)) {
        std::string_view line(buffer_.data() + start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.empty()) continue;
        ++lines_;
        const auto text = sys::lossyUtf8(line);
        if (text.starts_with("data:")) {
            payloads.push_back(trimSpacesAndTabs(std::string_view(text).substr(5)));
        }
    }
    // Erased once after the loop, because the line views and offsets refer to the buffer.
    buffer_.erase(0, start);
    if (buffer_.size() > maxLineBytes) {
        // Only the first 300 bytes go into the error.
        throw LlamaError::badReply(sys::lossyUtf8(std::string_view(buffer_).substr(0, 300)));
    }
    return payloads;
}

}  // namespace kovari
