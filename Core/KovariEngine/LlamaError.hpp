// LlamaError: the error of the llama-server client, with the Korean messages the user sees.
#pragma once

#include <stdexcept>
#include <string>

namespace kovari {

class LlamaError : public std::runtime_error {
public:
    enum class Kind { modelMissing, http, exited, startTimeout, badReply, noExecutable };

    static LlamaError modelMissing(std::string path);
    static LlamaError http(int status, std::string body);  // status 0: no HTTP response
    static LlamaError exited(std::string log);
    static LlamaError startTimeout(std::string log);
    static LlamaError badReply(std::string text);
    static LlamaError noExecutable();

    Kind kind() const { return kind_; }
    int status() const { return status_; }
    // The payload text: the path, body, log end or reply as given (empty for noExecutable).
    const std::string& payload() const { return payload_; }
    // The user-facing message (also what()).
    std::string errorDescription() const { return what(); }

    bool operator==(const LlamaError& other) const {
        return kind_ == other.kind_ && status_ == other.status_ && payload_ == other.payload_;
    }

private:
    LlamaError(Kind kind, int status, std::string payload);

    Kind kind_;
    int status_;
    std::string payload_;
};

// The first / last `count` characters as the user sees them (grapheme clusters).
std::string firstCharacters(const std::string& text, std::size_t count);
std::string lastCharacters(const std::string& text, std::size_t count);

}  // namespace kovari
