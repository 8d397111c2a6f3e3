// One resumable GET of a catalog file over System's HTTP client, writing the body to the file's
// ".part".
#include "models/DownloadAttempt.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "System/Files.hpp"
#include "System/HttpClient.hpp"
#include "System/WriteAll.hpp"
#include "base/Platform.hpp"
#include "models/TransferFailure.hpp"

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
    const ProgressSink* sink = nullptr;
    const DownloadOptions* options = nullptr;

    int fd = -1;
    bool bodyStarted = false;
    std::uint64_t written = 0;
    std::uint64_t writeBackFrom = 0;  // where the last write-back step ended
    std::uint64_t stepBefore = 0;     // where the step before it began (its end: writeBackFrom)
    std::optional<AttemptOutcome> outcome;  // decided inside a callback
    ProgressPacer pacer;

    ~Transfer() {
        if (fd >= 0) ::close(fd);
    }
};

AttemptOutcome outcome_of(AttemptOutcome::Kind kind, std::string text = {}) {
    return AttemptOutcome{kind, std::move(text)};
}

AttemptOutcome outcome_for_status(long code) {
    using K = AttemptOutcome::Kind;
    std::string status = std::to_string(code);
    if (code == 403) return outcome_of(K::Fatal, kForbiddenText);
    if (code == 404 || code == 410) {
        return outcome_of(K::Fatal, "회사 서버에 이 모델 파일이 없어요(" + status + ").");
    }
    if (code == 416) return outcome_of(K::Complete);
    if (code >= 500) return outcome_of(K::Retry, "서버에 오류가 났어요(" + status + ").");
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
void start_body(Transfer& t, const sys::HttpHead& head) {
    using K = AttemptOutcome::Kind;
    bool append = head.status == 206;
    const std::optional<std::string> contentRange = head.field("content-range");
    if (append && contentRange) {
        auto start = range_start(*contentRange);
        if (start && *start != t.resumeOffset) {
            // Bytes from another offset would corrupt the file: empty it and ask again from zero.
            const sys::Result<sys::RegularFile> emptied =
                sys::openRegularFile(*t.partPath, O_WRONLY | O_CREAT | O_TRUNC);
            t.outcome = outcome_of(K::Retry, "서버가 요청과 다른 범위를 보냈어요.");
            return;
        }
    }
    // Only a regular file: a FIFO or a device in the .part's place must not hang the download.
    int flags = O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC);
    sys::Result<sys::RegularFile> part = sys::openRegularFile(*t.partPath, flags);
    if (!part) {
        t.outcome = outcome_of(
            K::Fatal, "받을 파일을 열지 못했어요: " + platform::os_error_sentence(part.error()));
        return;
    }
    t.fd = part->fd.release();
    t.written = append ? t.resumeOffset : 0;
    t.writeBackFrom = t.stepBefore = t.written;
    t.bodyStarted = true;
    t.pacer.start(t.options->now(), t.written);
}

// Each complete head: the final 200 or 206 opens the .part; others pass (a redirect, an interim
// reply) or are judged by their status at the end.
bool on_head(Transfer& t, const sys::HttpHead& head) {
    if ((head.status == 200 || head.status == 206) && !t.bodyStarted && !t.outcome) {
        start_body(t, head);
    }
    return !t.outcome;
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

bool on_body(Transfer& t, std::string_view piece) {
    using K = AttemptOutcome::Kind;
    const std::size_t length = piece.size();
    if (!t.bodyStarted || t.outcome) return false;  // an error reply's body is not needed
    // Never write past the catalog size: a broken or hostile server must not fill the disk.
    std::uint64_t room = t.file->bytes > t.written ? t.file->bytes - t.written : 0;
    std::size_t take = length < room ? length : static_cast<std::size_t>(room);
    if (const auto written = sys::writeAll(t.fd, piece.substr(0, take)); !written) {
        t.outcome = outcome_of(K::Fatal, received_write_failure_text(written.error()));
        return false;
    }
    t.written += take;
    write_behind(t);
    SteadyClock::time_point now = t.options->now();
    if (auto speed = t.pacer.piece(now, t.written)) {
        (*t.sink)(Progress{t.context->itemId, "downloading", t.context->bytesDone + t.written,
                           t.context->itemTotal, *speed, std::nullopt});
    }
    if (take < length) {
        t.outcome = outcome_of(K::Complete);  // verification rejects what does not match
        return false;
    }
    return true;
}

sys::HttpOptions http_options(const DownloadOptions& options) {
    sys::HttpOptions http;
    http.userAgent = "KOVARI";
    http.connectTimeout = options.connectTimeout;
    http.idleTimeout = options.readTimeout;
    http.maxRedirects = 10;
    // Only the web: never file:, ftp: or smb: through a base address or a redirect.
    http.protocols = "http,https";
    http.caFile = options.testCaFile;
    http.environmentProxy = true;
    http.bufferBytes = 512L * 1024L;
    return http;
}

// The outcome when no callback decided one and no body was started: the head's status, or the
// client's reason when no usable head came (no connection, TLS, timeouts, a redirect loop).
AttemptOutcome outcome_without_body(const sys::HttpResult& result) {
    using E = sys::HttpEnd;
    const bool headSeen =
        result.end == E::complete || result.end == E::stopped ||
        (result.status >= 200 && result.end != E::redirects && result.end != E::timedOut);
    if (result.status == 0 || !headSeen) {
        return outcome_of(AttemptOutcome::Kind::Retry, transfer_failure_text(result));
    }
    return outcome_for_status(result.status);
}

}  // namespace

std::variant<std::unique_ptr<DownloadClient>, std::string> DownloadClient::build(
    DownloadOptions options) {
    auto client = std::unique_ptr<DownloadClient>(new DownloadClient(std::move(options)));
    if (!client->http_.valid()) return std::string("the HTTP client could not be created");
    return client;
}

DownloadClient::DownloadClient(DownloadOptions options)
    : options_(std::move(options)), http_(http_options(options_)) {}

AttemptOutcome download_attempt(DownloadClient& client, const std::string& address,
                                const std::filesystem::path& partPath, std::uint64_t resumeOffset,
                                const ModelFile& file, const ProgressContext& context,
                                std::stop_token cancel, const ProgressSink& sink) {
    using K = AttemptOutcome::Kind;
    Transfer t;
    t.partPath = &partPath;
    t.resumeOffset = resumeOffset;
    t.file = &file;
    t.context = &context;
    t.sink = &sink;
    t.options = &client.options();

    sys::HttpRequest request;
    request.url = address;
    if (resumeOffset > 0) request.range = std::to_string(resumeOffset) + "-";
    sys::HttpReceiver receiver;
    receiver.head = [&t](const sys::HttpHead& head) { return on_head(t, head); };
    receiver.body = [&t](std::string_view piece) { return on_body(t, piece); };
    const sys::HttpResult result = client.http().perform(request, receiver, std::move(cancel));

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
    if (result.end == sys::HttpEnd::cancelled) return outcome_of(K::Cancelled);
    if (t.outcome) return *t.outcome;
    if (!t.bodyStarted) return outcome_without_body(result);
    if (!result.complete()) return outcome_of(K::Retry, transfer_failure_text(result));
    if (!synced) return outcome_of(K::Fatal, received_write_failure_text(syncErrno));
    if (t.written >= file.bytes) return outcome_of(K::Complete);
    // The server ended a reply without a length early.
    return outcome_of(K::Retry, transfer_failure_text(sys::HttpFault::cut));
}

}  // namespace kovari::shell
