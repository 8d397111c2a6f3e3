// A scriptable HTTPS server on 127.0.0.1 for the tests of HTTP transfers (the HTTP client, the
// downloads, the update) and the download benchmark, with a throwaway self-signed
// certificate made when it starts. One thread per connection; every response closes its connection.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kovari::testing {

struct TestRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

// Writes raw bytes of one response; a handler may stop at any point to cut the connection.
class TestResponse {
public:
    explicit TestResponse(void* ssl, const std::atomic<bool>& stopping)
        : ssl_(ssl), stopping_(stopping) {}
    bool write(const std::string& bytes);
    // A complete response with Content-Length.
    void send(int status, const std::string& body,
              const std::map<std::string, std::string>& headers = {});
    // Status line and headers only; the handler then writes the body itself.
    void head(int status, const std::map<std::string, std::string>& headers);
    // Waits without sending (a stalled server); ends early when the server stops.
    void stall(std::chrono::milliseconds duration);
    // Waits without sending until `done` says so; ends early when the server stops.
    void stallUntil(const std::function<bool()>& done);

private:
    void* ssl_;
    const std::atomic<bool>& stopping_;
};

using TestHandler = std::function<void(const TestRequest&, TestResponse&)>;

// Serves `content` for a GET, honouring "Range: bytes=N-" with 206 unless `ignoreRange`; the body
// stops after `cutAfter` bytes when set (the connection then closes early).
void serveContent(const TestRequest& request, TestResponse& response, const std::string& content,
                  bool ignoreRange = false, std::optional<std::size_t> cutAfter = std::nullopt);

// Shared across the test thread and connection threads; requests and handlers under one lock.
class DownloadTestServer {
public:
    DownloadTestServer();
    ~DownloadTestServer();
    DownloadTestServer(const DownloadTestServer&) = delete;
    DownloadTestServer& operator=(const DownloadTestServer&) = delete;

    // "https://127.0.0.1:<port>"
    std::string base() const;
    // The certificate to trust, as a PEM file.
    std::filesystem::path caFile() const { return caFile_; }

    // Handles requests whose path equals `path`; others get 404.
    void on(const std::string& path, TestHandler handler);
    std::vector<TestRequest> requests() const;

    // Stops accepting and waits for every connection thread. Handlers often capture a fixture's
    // members, so a fixture calls this before those members are destroyed. Safe to call twice.
    void stop();

private:
    void acceptLoop();
    void serve(int fd);

    void* ctx_ = nullptr;
    int listenFd_ = -1;
    int port_ = 0;
    std::filesystem::path folder_;
    std::filesystem::path caFile_;
    std::atomic<bool> stopping_{false};
    std::thread acceptThread_;
    mutable std::mutex mutex_;
    std::vector<std::thread> connections_;
    std::map<std::string, TestHandler> handlers_;
    std::vector<TestRequest> requests_;
};

// Lower-case hex SHA-256 of bytes.
std::string sha256Hex(const std::string& bytes);

// Deterministic pseudo-random bytes.
std::string testBytes(std::size_t size, std::uint32_t seed);

}  // namespace kovari::testing
