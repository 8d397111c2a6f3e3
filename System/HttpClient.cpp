/*
 * Runs HTTP requests, one at a time per client, on a libcurl easy handle driven through a multi
 * handle, and turns each outcome into an end, a fault and text. HttpClient::perform resets the
 * easy handle, applies the client's options and then the request, and lets drive loop until the
 * transfer finishes, is stopped or goes quiet. While it loops, libcurl calls onHeader and onBody
 * on the same thread; they check the bounds, pass data to the receiver and note in the shared
 * HttpTransfer why they refused. A callback's verdict outranks drive's, and drive's outranks
 * libcurl's code.
 */
#include "System/HttpClient.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <mutex>

namespace kovari::sys {

namespace {

using Clock = std::chrono::steady_clock;

void initialiseCurl() {
    // libcurl's global set-up is not thread-safe: done once, before any handle is made.
    static std::once_flag once;
    // A thread that arrives while another is in here waits until the set-up is finished, so no
    // handle is made too early.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Owns the request's header lines. libcurl keeps the pointer and does not copy the list, so this
// must outlive the transfer; freeing a null list does nothing.
struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
};

// One request's state, touched only by the thread that runs it (libcurl calls back on it).
struct HttpTransfer {
    CURL* easy = nullptr;
    const HttpRequest* request = nullptr;
    const HttpReceiver* receiver = nullptr;
    std::stop_token stop;
    // When the last header line or body piece came, at first the start of the transfer. Connecting
    // and sending do not move it, so they count as quiet time.
    Clock::time_point lastByte;

    HttpHead head;
    // Kept apart from `head`, which is emptied at each status line: if a later head is cut short,
    // this still holds the last whole one's status.
    long lastStatus = 0;  // of the last complete head
    std::size_t headBytes = 0;
    // Body bytes accepted so far; stays at or below maxBodyBytes, which keeps the subtraction in
    // onBody from wrapping.
    std::uint64_t bodyBytes = 0;
    std::optional<HttpEnd> ended;  // decided inside a callback
    std::string overflow;          // which bound a `tooLarge` end passed
    // A receiver's exception, held here because it must not unwind through libcurl's C code;
    // perform throws it again.
    std::exception_ptr thrown;
};

std::string trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

// Adds one "Name: value" line of the current head.
void addField(HttpHead& head, std::string_view line) {
    // The first colon splits the line, so a value may hold more: "X-Time: 10:30" becomes "x-time"
    // and "10:30". A line without a colon is dropped.
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    std::string name = trimmed(line.substr(0, colon));
    // Names are stored in lower case, which HttpHead::field relies on. The unsigned char matters:
    // tolower is undefined for negative values.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    head.fields.emplace_back(std::move(name), trimmed(line.substr(colon + 1)));
}

// Runs a receiver's callback: false or an exception ends the transfer.
template <class Call>
bool handOver(HttpTransfer& t, Call&& call) {
    try {
        if (call()) return true;
        t.ended = HttpEnd::stopped;
    } catch (...) {
        t.thrown = std::current_exception();
        t.ended = HttpEnd::stopped;
    }
    return false;
}

// Takes one header line per call. Returning anything but its length makes libcurl end the transfer
// with a write error, so `ended` is set before each return of 0 to keep the real reason.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<HttpTransfer*>(user);
    const std::size_t length = size * count;
    const std::string_view line(data, length);
    t.lastByte = Clock::now();
    if (line.starts_with("HTTP/")) {
        t.head = HttpHead{};  // a new head (after a redirect or an interim reply)
        // The bound is for each head alone, not for the sum over a chain of redirects.
        t.headBytes = 0;
    }
    t.headBytes += length;
    if (t.headBytes > HttpClient::kMaxHeadBytes) {
        t.ended = HttpEnd::tooLarge;
        t.overflow = "a response head past " + std::to_string(HttpClient::kMaxHeadBytes) + " bytes";
        return 0;
    }
    // A line that is nothing but its line end closes the head; until then fields are only
    // collected.
    if (line != "\r\n" && line != "\n") {
        if (!line.starts_with("HTTP/")) addField(t.head, line);
        return length;
    }
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &t.head.status);
    t.lastStatus = t.head.status;
    // Runs for each complete head, so a receiver also sees those of interim replies and followed
    // redirects, not just the final one.
    if (t.receiver->head && !handOver(t, [&] { return t.receiver->head(t.head); })) return 0;
    return length;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<HttpTransfer*>(user);
    const std::size_t length = size * count;
    t.lastByte = Clock::now();
    // A stop seen between pieces ends the transfer before the piece is handed over.
    if (t.stop.stop_requested()) {
        t.ended = HttpEnd::cancelled;
        return 0;
    }
    // Compares with the room left, so no sum can overflow. With a bound of 100 and 90 bytes taken,
    // a piece of 10 passes and one of 11 ends the transfer, with none of that piece handed over.
    if (length > t.request->maxBodyBytes - t.bodyBytes) {
        t.ended = HttpEnd::tooLarge;
        t.overflow = "a body past " + std::to_string(t.request->maxBodyBytes) + " bytes";
        return 0;
    }
    t.bodyBytes += length;
    // Without a body receiver the bytes are dropped, but they still count against the bound.
    if (!t.receiver->body) return length;
    if (!handOver(t, [&] { return t.receiver->body(std::string_view(data, length)); })) return 0;
    return length;
}

void setRules(CURL* easy, const HttpOptions& options) {
    // Keeps libcurl from using signals for its timeouts, which would be unsound in a program with
    // several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, options.protocols.c_str());
    // Redirects are held to the same list, so a reply cannot lead to a protocol that the first
    // address could not use.
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, options.protocols.c_str());
    // With no redirects allowed, a 3xx reply is delivered as an ordinary result instead of ending
    // as too many redirects.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, options.maxRedirects > 0 ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, options.maxRedirects);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 asks that the certificate's name match the host, besides the check of its chain.
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (options.caFile) curl_easy_setopt(easy, CURLOPT_CAINFO, options.caFile->c_str());
    // The star matches every host, so proxy settings in the environment have no effect.
    if (!options.environmentProxy) curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    if (!options.userAgent.empty())
        curl_easy_setopt(easy, CURLOPT_USERAGENT, options.userAgent.c_str());
    if (options.bufferBytes > 0) curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, options.bufferBytes);
    // libcurl reads 0 as its own long default, so a zero timeout is raised to 1 ms.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     std::max(1L, static_cast<long>(options.connectTimeout.count())));
    if (options.lowSpeedTime.count() > 0) {
        // Less than one byte a second over the whole period ends the transfer as a libcurl
        // timeout, separate from the idle bound in drive.
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>(options.lowSpeedTime.count()));
    }
    if (options.totalTimeout.count() > 0)
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(options.totalTimeout.count()));
}

void setRequest(CURL* easy, const HttpRequest& request, const HeaderList& headers, HttpTransfer& t,
                char* errorText) {
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.list);
    if (!request.range.empty()) curl_easy_setopt(easy, CURLOPT_RANGE, request.range.c_str());
    if (request.method == "POST") {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        // libcurl keeps this pointer without copying, so the request must live until the transfer
        // is over. The explicit size lets the body hold zero bytes.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
    } else if (request.method != "GET") {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
}

// Used when neither a callback nor drive decided the end. A failed name lookup counts as refused
// here; faultOf tells the two apart.
HttpEnd endOf(CURLcode code) {
    switch (code) {
        case CURLE_OK:
            return HttpEnd::complete;
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return HttpEnd::refused;
        case CURLE_OPERATION_TIMEDOUT:
            return HttpEnd::timedOut;
        case CURLE_TOO_MANY_REDIRECTS:
            return HttpEnd::redirects;
        case CURLE_WRITE_ERROR:
        case CURLE_ABORTED_BY_CALLBACK:
            return HttpEnd::stopped;
        default:
            return HttpEnd::failed;
    }
}

// The cause of a failed transfer; for a connection not made, the system's errno tells a machine
// that refused from one that could not be reached.
HttpFault faultOf(CURLcode code, long osErrno) {
    switch (code) {
        case CURLE_OK:
        case CURLE_WRITE_ERROR:
        case CURLE_ABORTED_BY_CALLBACK:
            return HttpFault::none;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return HttpFault::nameNotFound;
        case CURLE_COULDNT_CONNECT:
            // For example, EHOSTUNREACH gives unreachable, while ECONNREFUSED, or no errno at all,
            // gives refused.
            return osErrno == ENETUNREACH || osErrno == EHOSTUNREACH || osErrno == ENETDOWN ||
                           osErrno == EHOSTDOWN
                       ? HttpFault::unreachable
                       : HttpFault::refused;
        case CURLE_OPERATION_TIMEDOUT:
            return HttpFault::timedOut;
        // The peer's certificate was rejected; the next group is the handshake or the TLS set-up
        // failing.
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            return HttpFault::certificate;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_USE_SSL_FAILED:
            return HttpFault::tls;
        // The connection had been made, but the exchange over it broke off.
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return HttpFault::cut;
        case CURLE_TOO_MANY_REDIRECTS:
            return HttpFault::redirects;
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
            return HttpFault::badAddress;
        default:
            return HttpFault::other;
    }
}

std::string withoutLineEnd(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// Drives one added transfer until it ends, the stop token fires or the idle bound (when set)
// passes; the end decided here, if any.
std::optional<HttpEnd> drive(CURLM* multi, HttpTransfer& t, std::chrono::milliseconds idle) {
    // Even with no idle bound, the loop looks at the stop token again at least about once a
    // second.
    constexpr std::chrono::milliseconds kLongestPoll{1000};
    int running = 1;
    while (running > 0) {
        if (curl_multi_perform(multi, &running) != CURLM_OK) return HttpEnd::failed;
        // Checked before `running`, so a stop that comes as the transfer finishes still counts as
        // cancelled.
        if (t.stop.stop_requested()) return HttpEnd::cancelled;
        if (running == 0) break;
        std::chrono::milliseconds wait = kLongestPoll;
        if (idle.count() > 0) {
            const auto quiet = Clock::now() - t.lastByte;
            if (quiet >= idle) return HttpEnd::timedOut;
            // Rounded up: with 0.4 ms left, cutting down would poll for 0 ms and spin until the
            // bound passed; this waits 1 ms.
            wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(idle - quiet));
        }
        // Sleeps until the socket, libcurl's own timers, a stop request (which wakes the poll) or
        // the idle bound.
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
    // libcurl finished by itself, well or badly; finishedCode tells which.
    return std::nullopt;
}

// Only one transfer is ever added at a time, so there is at most one result; the loop empties the
// queue.
CURLcode finishedCode(CURLM* multi) {
    CURLcode code = CURLE_OK;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE) code = message->data.result;
    }
    return code;
}

std::string idleText(std::chrono::milliseconds idle) {
    return "no data for " + std::to_string(idle.count()) + " ms";
}

}  // namespace

// The name must be given in lower case, as it is compared exactly. Of repeated fields the first is
// returned.
std::optional<std::string> HttpHead::field(std::string_view name) const {
    for (const auto& [key, value] : fields) {
        if (key == name) return value;
    }
    return std::nullopt;
}

HttpClient::HttpClient(HttpOptions options) : options_(std::move(options)) {
    initialiseCurl();
    easy_ = curl_easy_init();
    multi_ = curl_multi_init();
}

HttpClient::~HttpClient() {
    // The easy handle goes before the multi handle, the order libcurl asks for.
    if (easy_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(easy_));
    if (multi_ != nullptr) curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

// Both handles serve one transfer at a time and nothing here locks them. A receiver must not call
// perform on the same client, since that would reset the handle under the running transfer.
HttpResult HttpClient::perform(const HttpRequest& request, const HttpReceiver& receiver,
                               std::stop_token stop) {
    if (!valid())
        return {HttpEnd::failed, HttpFault::other, 0, "the HTTP client could not be created", {}};
    if (stop.stop_requested()) return {HttpEnd::cancelled, HttpFault::none, 0, {}, {}};
    auto* easy = static_cast<CURL*>(easy_);
    auto* multi = static_cast<CURLM*>(multi_);
    // Clears what the last request set, such as its range or POST body, but keeps open connections
    // for reuse.
    curl_easy_reset(easy);
    HeaderList headers;
    for (const auto& header : request.headers) {
        headers.list = curl_slist_append(headers.list, header.c_str());
    }
    HttpTransfer t;
    t.easy = easy;
    t.request = &request;
    t.receiver = &receiver;
    t.stop = stop;
    // The idle time starts now; a default time point could make the first idle check in drive fail
    // at once.
    t.lastByte = Clock::now();
    char errorText[CURL_ERROR_SIZE] = {};
    setRules(easy, options_);
    setRequest(easy, request, headers, t, errorText);

    curl_multi_add_handle(multi, easy);
    std::optional<HttpEnd> cut;
    {
        // The wakeup is the libcurl call that another thread may make during a poll. Leaving this
        // block waits for a callback that is still running, so none touches the handle afterwards.
        std::stop_callback wake(stop, [multi] { curl_multi_wakeup(multi); });
        cut = drive(multi, t, options_.idleTimeout);
    }
    // Read before the handle is removed, because its message does not survive that. After a cut
    // the code is a mere filler and is not looked at.
    const CURLcode code = cut ? CURLE_OK : finishedCode(multi);
    // Comes before the rethrow: a handle left attached could not be added for the next request.
    curl_multi_remove_handle(multi, easy);
    if (t.thrown) std::rethrow_exception(t.thrown);

    HttpResult result;
    result.status = t.lastStatus;
    // If a body passes its bound and a stop arrives in the same round, the result is tooLarge, not
    // cancelled.
    result.end = t.ended ? *t.ended : cut ? *cut : endOf(code);
    if (result.end == HttpEnd::tooLarge) {
        result.fault = HttpFault::tooLarge;
        result.summary = "the reply is larger than allowed";
        result.detail = t.overflow;
    } else if (result.end == HttpEnd::timedOut && cut) {
        // Only the idle bound comes here; libcurl's own timeouts have no `cut` and get their texts
        // in the last branch.
        result.fault = HttpFault::timedOut;
        result.summary = curl_easy_strerror(CURLE_OPERATION_TIMEDOUT);
        result.detail = idleText(options_.idleTimeout);
    } else if (result.end == HttpEnd::failed && cut) {
        result.fault = HttpFault::other;
        result.summary = "the transfer could not be driven";
    } else if (result.end != HttpEnd::complete && !t.ended && !cut) {
        // Read while the handle still holds this transfer's data; the next perform resets it.
        long osErrno = 0;
        curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErrno);
        result.fault = faultOf(code, osErrno);
        result.summary = curl_easy_strerror(code);
        result.detail = withoutLineEnd(errorText);
    }
    return result;
}

}  // namespace kovari::sys
