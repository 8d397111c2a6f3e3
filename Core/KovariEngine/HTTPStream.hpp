// HTTPStream: one HTTP request to llama-server through System's HTTP client, as a stream of body
// chunks or a whole body; HTTPFailure, a transfer that failed below HTTP; and the loopback port
// checks that tell a running server from one that is gone.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>

#include "KovariKit/Channel.hpp"
#include "System/HttpClient.hpp"

namespace kovari {

// A transfer that failed below HTTP (refused connection, timeout): what() is libcurl's own text,
// end() how System's client saw it end (transferError turns it into the engine's error).
class HTTPFailure : public std::runtime_error {
public:
    HTTPFailure(const std::string& text, sys::HttpEnd end) : std::runtime_error(text), end_(end) {}
    sys::HttpEnd end() const { return end_; }

private:
    sys::HttpEnd end_;
};

// Stateless; each call makes its own client (System's HttpClient), so any thread may call it.
class HTTPStream {
public:
    // Receives each body chunk of a 200 response; returns false to stop reading (the transfer then
    // ends normally). An exception thrown here aborts the transfer and propagates.
    using ChunkHandler = std::function<bool(std::string_view chunk)>;

    // A call's `timeout` is the longest wait for more data (also for the connection), at most
    // idleTimeout; the whole transfer is capped at totalTimeout.
    static constexpr std::chrono::seconds defaultTimeout{60};
    static constexpr std::chrono::seconds idleTimeout{900};
    static constexpr std::chrono::seconds totalTimeout{3600};
    // A whole body (`data`) is read into memory up to this size; past it the call fails.
    static constexpr std::size_t dataBytes = 64 * 1024 * 1024;

    // Runs the request on the calling thread. Any status other than exactly 200 throws
    // LlamaError::http with the body; transfer errors throw HTTPFailure; a stop request aborts the
    // transfer and throws Cancelled.
    static void perform(const sys::HttpRequest& request, std::stop_token stop,
                        const ChunkHandler& onChunk, std::chrono::seconds timeout = defaultTimeout);

    // The chunks on a thread of their own, buffered without limit; cancelling the stream aborts the
    // transfer.
    static Stream<std::string> send(sys::HttpRequest request,
                                    std::chrono::seconds timeout = defaultTimeout);

    // The whole body of a 200 response (at most dataBytes).
    static std::string data(const sys::HttpRequest& request, std::stop_token stop = {},
                            std::chrono::seconds timeout = defaultTimeout);
};

// The port of an address on the IPv4 loopback ("http://127.0.0.1:8080/…"); none for any other.
std::optional<int> loopbackPort(std::string_view url);

// True when something accepts connections on the loopback port (a connect, nothing sent).
bool loopbackPortAnswers(int port);

}  // namespace kovari
