// HttpClient: the one HTTP client of both programs (libcurl), a reply streamed to callbacks under
// time, size and stop-token bounds. Callers choose every address and rule; nothing here assumes a
// network or its absence.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kovari::sys {

// How one client reaches its servers; each caller states its own rules.
struct HttpOptions {
    std::chrono::milliseconds connectTimeout{20'000};
    // The longest wait for any byte of the reply: from the request's start to the first byte, then
    // between bytes (heads and body alike); zero: no such bound.
    std::chrono::milliseconds idleTimeout{60'000};
    // The slowest reply accepted: under one byte a second on average over this long ends the
    // transfer (libcurl's low-speed rule, whole seconds); zero: no such bound.
    std::chrono::seconds lowSpeedTime{0};
    // The whole transfer's bound; zero: none.
    std::chrono::milliseconds totalTimeout{0};
    // Schemes allowed for the address and for every redirect (libcurl's list form). Never more
    // than the web: a file:, ftp: or smb: address must not read local files or leave the web.
    std::string protocols = "http,https";
    long maxRedirects = 0;          // zero: a redirect is not followed
    bool environmentProxy = false;  // false: no proxy, whatever the environment says
    // A certificate authority file trusted instead of the system's (a test server's own).
    std::optional<std::filesystem::path> caFile;
    std::string userAgent;  // empty: none sent
    long bufferBytes = 0;   // libcurl's receive buffer; zero: its default
};

struct HttpRequest {
    std::string method = "GET";  // POST sends `body`; another verb is sent as it is
    std::string url;
    std::vector<std::string> headers;  // "Name: value"
    std::string body;
    std::string range;  // "N-": the reply from byte N (a Range header); empty: the whole
    // Body bytes accepted at most; past it the transfer ends as `tooLarge` before the piece that
    // would cross it is delivered.
    std::uint64_t maxBodyBytes = std::numeric_limits<std::uint64_t>::max();
};

// One response head: its status and fields (names lower-cased, values without surrounding blanks).
struct HttpHead {
    long status = 0;
    std::vector<std::pair<std::string, std::string>> fields;
    // The first field of that (lower-case) name.
    std::optional<std::string> field(std::string_view name) const;
};

// What a request's reply is handed to, on the thread that runs the request. A callback that
// returns false ends the transfer (`stopped`); one that throws ends it too, and `perform` then
// rethrows its exception.
struct HttpReceiver {
    // Each complete head: interim (1xx) and followed redirects' heads too, the final one last.
    std::function<bool(const HttpHead&)> head;
    // Each body piece of the reply, in order.
    std::function<bool(std::string_view piece)> body;
};

// How a transfer ended: libcurl's outcomes mapped once for every caller.
enum class HttpEnd {
    complete,   // the reply ended as the server sent it (any status)
    stopped,    // a receiver returned false
    cancelled,  // the stop token
    refused,    // no connection was made (refused, name not found)
    timedOut,   // the connect, idle or total bound
    tooLarge,   // a head past kMaxHeadBytes or a body past the request's maxBodyBytes
    redirects,  // more redirects than allowed
    failed,     // anything else below HTTP: TLS, a cut connection, a scheme not allowed
};

// What exactly failed below HTTP, so a caller can say it in its own words (HttpEnd says what to
// do about it; this says why). `none` when the reply ended as the server sent it, a receiver
// stopped it or it was cancelled.
enum class HttpFault {
    none,
    nameNotFound,  // the server's or the proxy's name does not resolve
    refused,       // the machine answered but took no connection
    unreachable,   // no route to the machine (no network, a host or network unreachable)
    timedOut,      // the connect, idle, low-speed or total bound passed
    tls,           // the secure connection could not be set up
    certificate,   // the server's certificate is not trusted
    cut,           // the connection ended in the middle of the reply
    tooLarge,      // see HttpEnd::tooLarge
    redirects,     // more redirects than allowed
    badAddress,    // a malformed address, or a scheme not allowed
    other,
};

struct HttpResult {
    HttpEnd end = HttpEnd::complete;
    HttpFault fault = HttpFault::none;
    long status = 0;  // the last head's status; 0 when none arrived
    // The failure's short text (libcurl's, or the bound passed); empty when complete, stopped or
    // cancelled.
    std::string summary;
    std::string detail;  // what exactly failed, when known
    bool complete() const { return end == HttpEnd::complete; }
    // The most precise text of a failure: the detail, else the summary.
    const std::string& text() const { return detail.empty() ? summary : detail; }
};

// One client: one connection pool kept between its requests. One thread at a time; a stop request
// may come from any thread and ends the request under way at once.
class HttpClient {
public:
    // A head larger than this ends the transfer as `tooLarge` (libcurl's own cap is far larger).
    static constexpr std::size_t kMaxHeadBytes = 64 * 1024;

    explicit HttpClient(HttpOptions options);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // False when libcurl could not make its handles; every request then fails.
    bool valid() const { return easy_ != nullptr && multi_ != nullptr; }
    const HttpOptions& options() const { return options_; }

    // Runs `request` on the calling thread, handing its reply to `receiver`. Never throws but what
    // a receiver threw.
    [[nodiscard]] HttpResult perform(const HttpRequest& request, const HttpReceiver& receiver,
                                     std::stop_token stop = {});

private:
    HttpOptions options_;
    void* easy_ = nullptr;
    void* multi_ = nullptr;
};

}  // namespace kovari::sys
