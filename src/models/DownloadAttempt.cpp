// One resumable GET of a catalog file over libcurl, writing the body to the file's ".part".
#include "models/DownloadAttempt.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "System/Files.hpp"
#include "System/WriteAll.hpp"
#include "base/Platform.hpp"

namespace kovari::shell {

namespace {

const char kForbiddenText[] =
    "서버가 이 파일을 주지 않았어요(403). 다시 시도해도 같아요. 앱을 새 버전으로 바꾸거나, 파일이 "
    "있으면 '이미 받은 파일 쓰기'로 넣어 주세요.";

// State shared by the callbacks of one request; lives on the attempt's stack.
struct Transfer {
    const std::filesystem::path* partPath = nullptr;
    std::uint64_t resumeOffset = 0;
    const ModelFile* file = nullptr;
    const ProgressContext* context = nullptr;
    const std::atomic<bool>* cancel = nullptr;
    const ProgressSink* sink = nullptr;
    const DownloadOptions* options = nullptr;
    CURL* curl = nullptr;

    int fd = -1;
    bool bodyStarted = false;
    std::uint64_t written = 0;
    std::uint64_t writeBackFrom = 0;  // where the last write-back step ended
    std::uint64_t stepBefore = 0;     // where the step before it began (its end: writeBackFrom)
    std::optional<std::string> contentRange;
    std::optional<AttemptOutcome> outcome;  // decided inside a callback
    SteadyClock::time_point requestStart{};
    SteadyClock::time_point lastData{};
    ProgressPacer pacer;

    ~Transfer() {
        if (fd >= 0) ::close(fd);
    }
};

AttemptOutcome outcome_of(AttemptOutcome::Kind kind, std::string text = {}) {
    return AttemptOutcome{kind, std::move(text)};
}

long response_code(CURL* curl) {
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    return code;
}

AttemptOutcome outcome_for_status(long code) {
    using K = AttemptOutcome::Kind;
    std::string status = std::to_string(code);
    if (code == 403) return outcome_of(K::Fatal, kForbiddenText);
    if (code == 404 || code == 410) {
        return outcome_of(K::Fatal, "회사 서버에 이 모델 파일이 없어요(" + status + ").");
    }
    if (code == 416) return outcome_of(K::Complete);
    if (code >= 500) return outcome_of(K::Retry, "서버 오류 " + status);
    return outcome_of(K::Fatal, "서버가 예상하지 못한 답을 했어요(" + status + ").");
}

// First byte position of a "Content-Range: bytes A-B/N" value.
std::optional<std::uint64_t> range_start(const std::string& value) {
    std::size_t pos = value.find("bytes");
    if (pos == std::string::npos) return std::nullopt;
    pos += 5;
    while (pos < value.size() && (value[pos] == ' ' || value[pos] == '=')) ++pos;
    std::uint64_t n = 0;
    std::size_t start = pos;
    while (pos < value.size() && value[pos] >= '0' && value[pos] <= '9') {
        n = n * 10 + static_cast<std::uint64_t>(value[pos] - '0');
        ++pos;
    }
    if (pos == start) return std::nullopt;
    return n;
}

// Opens the .part once the final head says 200 (start over) or 206 (append).
void start_body(Transfer& t, long code) {
    using K = AttemptOutcome::Kind;
    bool append = code == 206;
    if (append && t.contentRange) {
        auto start = range_start(*t.contentRange);
        if (start && *start != t.resumeOffset) {
            // Bytes from another offset would corrupt the file: empty it and ask again from zero.
            const sys::RegularFile emptied =
                sys::openRegularFile(*t.partPath, O_WRONLY | O_CREAT | O_TRUNC);
            t.outcome = outcome_of(K::Retry, "서버가 요청과 다른 범위를 보냈어요");
            return;
        }
    }
    // Only a regular file: a FIFO or a device in the .part's place must not hang the download.
    int flags = O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC);
    sys::RegularFile part = sys::openRegularFile(*t.partPath, flags);
    if (!part) {
        t.outcome =
            outcome_of(K::Fatal, "파일을 쓰지 못했어요: " + platform::os_error_text(part.error));
        return;
    }
    t.fd = part.fd.release();
    t.written = append ? t.resumeOffset : 0;
    t.writeBackFrom = t.stepBefore = t.written;
    t.bodyStarted = true;
    SteadyClock::time_point now = t.options->now();
    t.pacer.start(now, t.written);
    t.lastData = now;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    std::size_t length = size * count;
    std::string line(data, length);
    t.lastData = t.options->now();
    if (line.rfind("HTTP/", 0) == 0) {
        t.contentRange.reset();  // a new head (after a redirect or an interim reply)
    } else if (line.size() >= 14 && strncasecmp(line.c_str(), "content-range:", 14) == 0) {
        t.contentRange = line.substr(14);
    } else if (line == "\r\n" || line == "\n") {
        long code = response_code(t.curl);
        if ((code == 200 || code == 206) && !t.bodyStarted && !t.outcome) start_body(t, code);
    }
    return length;
}

// Flushes as the file grows: every full step is sent to disk at once and the step before it is
// waited for, so at most two steps are ever unwritten and the fsync at the end finds little to do
// (a disk slower than the network holds the download back instead of piling up gigabytes of dirty
// pages). Advisory: errors are ignored; the final fsync reports them.
void write_behind(Transfer& t) {
    constexpr std::uint64_t kStep = 32 * 1024 * 1024;
    const std::uint64_t end = t.written;
    if (end < t.writeBackFrom + kStep) return;
    ::sync_file_range(t.fd, static_cast<off_t>(t.writeBackFrom),
                      static_cast<off_t>(end - t.writeBackFrom), SYNC_FILE_RANGE_WRITE);
    if (t.writeBackFrom > t.stepBefore) {
        ::sync_file_range(
            t.fd, static_cast<off_t>(t.stepBefore),
            static_cast<off_t>(t.writeBackFrom - t.stepBefore),
            SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    }
    t.stepBefore = t.writeBackFrom;
    t.writeBackFrom = end;
}

std::size_t attempt_on_body(char* data, std::size_t size, std::size_t count, void* user) {
    using K = AttemptOutcome::Kind;
    auto& t = *static_cast<Transfer*>(user);
    std::size_t length = size * count;
    if (!t.bodyStarted || t.outcome) return 0;  // an error reply's body is not needed
    if (t.cancel->load()) {
        t.outcome = outcome_of(K::Cancelled);
        return 0;
    }
    // Never write past the catalog size: a broken or hostile server must not fill the disk.
    std::uint64_t room = t.file->bytes > t.written ? t.file->bytes - t.written : 0;
    std::size_t take = length < room ? length : static_cast<std::size_t>(room);
    if (const auto error = sys::writeAll(t.fd, std::string_view(data, take))) {
        t.outcome = outcome_of(K::Fatal, "파일을 쓰지 못했어요(디스크 공간을 확인해 주세요): " +
                                             platform::os_error_text(*error));
        return 0;
    }
    t.written += take;
    write_behind(t);
    SteadyClock::time_point now = t.options->now();
    t.lastData = now;
    if (auto speed = t.pacer.piece(now, t.written)) {
        (*t.sink)(Progress{t.context->itemId, "downloading", t.context->bytesDone + t.written,
                           t.context->itemTotal, *speed, std::nullopt});
    }
    if (take < length) {
        t.outcome = outcome_of(K::Complete);  // verification rejects what does not match
        return 0;
    }
    return length;
}

// Called by libcurl at least once a second: watches the cancel flag and the read timeout while
// connecting, waiting for the head and between body pieces.
int on_tick(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    using K = AttemptOutcome::Kind;
    auto& t = *static_cast<Transfer*>(user);
    if (t.outcome) return 1;
    if (t.cancel->load()) {
        t.outcome = outcome_of(K::Cancelled);
        return 1;
    }
    SteadyClock::time_point now = t.options->now();
    SteadyClock::time_point since = t.lastData > t.requestStart ? t.lastData : t.requestStart;
    if (now - since >= t.options->readTimeout) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.options->readTimeout);
        t.outcome = outcome_of(K::Retry, std::string(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)) +
                                             ": no data for " + std::to_string(ms.count()) + " ms");
        return 1;
    }
    return 0;
}

std::string client_error(CURLcode code, const char* detail) {
    std::string text = curl_easy_strerror(code);
    if (detail != nullptr && *detail != '\0') text += std::string(": ") + detail;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

void configure(CURL* curl, const DownloadOptions& options) {
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "KOVARI");
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(options.connectTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    // Only the web: never file:, ftp: or smb: through a base address or a redirect.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (options.testCaFile) curl_easy_setopt(curl, CURLOPT_CAINFO, options.testCaFile->c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 512L * 1024L);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
}

}  // namespace

std::variant<std::unique_ptr<DownloadClient>, std::string> DownloadClient::build(
    DownloadOptions options) {
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return std::string("the HTTP client could not be created");
    return std::unique_ptr<DownloadClient>(new DownloadClient(curl, std::move(options)));
}

DownloadClient::DownloadClient(void* curl, DownloadOptions options)
    : curl_(curl), options_(std::move(options)) {}

DownloadClient::~DownloadClient() {
    curl_easy_cleanup(static_cast<CURL*>(curl_));
}

AttemptOutcome download_attempt(DownloadClient& client, const std::string& address,
                                const std::filesystem::path& partPath, std::uint64_t resumeOffset,
                                const ModelFile& file, const ProgressContext& context,
                                const std::atomic<bool>& cancel, const ProgressSink& sink) {
    using K = AttemptOutcome::Kind;
    CURL* curl = static_cast<CURL*>(client.handle());
    curl_easy_reset(curl);
    configure(curl, client.options());

    Transfer t;
    t.partPath = &partPath;
    t.resumeOffset = resumeOffset;
    t.file = &file;
    t.context = &context;
    t.cancel = &cancel;
    t.sink = &sink;
    t.options = &client.options();
    t.curl = curl;
    t.requestStart = client.options().now();

    char errorBuffer[CURL_ERROR_SIZE] = {};
    std::string range = std::to_string(resumeOffset) + "-";
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    if (resumeOffset > 0) curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, attempt_on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_tick);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);

    CURLcode result = curl_easy_perform(curl);
    long code = response_code(curl);

    // Flush what was written on every way out; only the normal end reports a failure of it.
    bool synced = true;
    int syncErrno = 0;
    if (t.fd >= 0) {
        if (::fsync(t.fd) != 0) {
            synced = false;
            syncErrno = errno;
        }
        int fd = t.fd;
        t.fd = -1;
        if (::close(fd) != 0 && synced) {
            synced = false;
            syncErrno = errno;
        }
    }
    if (t.outcome) return *t.outcome;
    if (!t.bodyStarted) {
        // No usable head (no connection, TLS, timeouts, a redirect loop): the client's own text.
        bool headSeen = result == CURLE_OK || result == CURLE_WRITE_ERROR ||
                        (code >= 200 && result != CURLE_TOO_MANY_REDIRECTS);
        if (code == 0 || !headSeen) return outcome_of(K::Retry, client_error(result, errorBuffer));
        return outcome_for_status(code);
    }
    if (result != CURLE_OK) return outcome_of(K::Retry, client_error(result, errorBuffer));
    if (!synced) return outcome_of(K::Fatal, platform::os_error_text(syncErrno));
    if (t.written >= file.bytes) return outcome_of(K::Complete);
    return outcome_of(K::Retry, "연결이 끊겼어요");
}

}  // namespace kovari::shell
