// HTTPStream: one HTTP request to llama-server over libcurl, as a stream of body chunks or a whole
// body.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "KovariKit/Channel.hpp"

namespace kovari {

struct HTTPRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::string> headers;  // "Name: value"
    std::string body;
    // The longest wait for more data (also for the connection); the whole transfer is capped at one
    // hour.
    double timeoutSeconds = 60;
};

// A transfer that failed below HTTP (refused connection, timeout): what() is libcurl's own text.
class HTTPFailure : public std::runtime_error {
public:
    enum class Reason {
        refused,  // no connection was made
        silent,   // nothing arrived for the request's timeout
        broken,   // the connection failed or closed during the transfer
    };
    explicit HTTPFailure(const std::string& text, Reason reason = Reason::broken)
        : std::runtime_error(text), reason_(reason) {}
    Reason reason() const { return reason_; }

private:
    Reason reason_;
};

// Stateless; each call makes its own client (System's HttpClient), so any thread may call it.
class HTTPStream {
public:
    // Receives each body chunk of a 200 response; returns false to stop reading (the transfer then
    // ends normally). An exception thrown here aborts the transfer and propagates.
    using ChunkHandler = std::function<bool(std::string_view chunk)>;

    static constexpr double idleTimeoutSeconds = 900;
    static constexpr double totalTimeoutSeconds = 3600;
    // A whole body (`data`) is read into memory up to this size; past it the call fails.
    static constexpr std::size_t dataBytes = 64 * 1024 * 1024;

    // Runs the request on the calling thread. Any status other than exactly 200 throws
    // LlamaError::http with the body; transfer errors throw HTTPFailure; a stop request aborts the
    // transfer and throws Cancelled.
    static void perform(const HTTPRequest& request, std::stop_token stop,
                        const ChunkHandler& onChunk);

    // The chunks on a thread of their own, buffered without limit; cancelling the stream aborts the
    // transfer.
    static Stream<std::string> send(HTTPRequest request);

    // The whole body of a 200 response (at most dataBytes).
    static std::string data(const HTTPRequest& request, std::stop_token stop = {});
};

// The port of an address on the IPv4 loopback ("http://127.0.0.1:8080/…"); none for any other.
std::optional<int> loopbackPort(std::string_view url);

// True when something accepts connections on the loopback port (a connect, nothing sent).
bool loopbackPortAnswers(int port);

}  // namespace kovari
