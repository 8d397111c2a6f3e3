#include "KovariEngine/LlamaServer.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <random>
#include <sstream>
#include <system_error>
#include <utility>

#include "KovariEngine/HTTPStream.hpp"
#include "KovariEngine/LlamaError.hpp"
#include "KovariEngine/ModelFileCheck.hpp"
#include "KovariKit/Cancel.hpp"
#include "KovariKit/Platform.hpp"
#include "KovariKit/Text.hpp"
#include "KovariVerify/TempRoot.hpp"
#include "System/Environment.hpp"
#include "System/Files.hpp"
#include "System/Utf8.hpp"

namespace kovari {

namespace {

// How long the end of a server that stopped listening may take to be reported.
constexpr auto endReportWait = std::chrono::seconds(10);

// The longest wait for the connection and for each byte of a /health reply.
constexpr auto healthTimeout = std::chrono::seconds(5);

// The local port range is two numbers of at most five digits; a file longer than this is not it.
constexpr std::size_t rangeFileBytes = 64;

// The ports drawn from: firstPort..firstPort+portSpan without the system's ephemeral range, when
// enough is left. There outgoing connections take their local ports, so one of them could take the
// drawn port before the server binds it (and make a failed start look like a taken port).
std::pair<int, int> drawnPorts() {
    constexpr int enough = 1000;
    const int first = LlamaServer::firstPort;
    const int last = LlamaServer::firstPort + LlamaServer::portSpan;
    int low = 0;
    int high = 0;
    // Two numbers; a kernel file, read whatever size it reports (System/Files.hpp).
    const sys::Result<sys::CappedRead> range =
        sys::readKernelFile("/proc/sys/net/ipv4/ip_local_port_range", rangeFileBytes);
    std::istringstream numbers(range ? range->bytes : std::string());
    if (range && !range->cut && numbers >> low >> high && low <= high) {
        if (low - first > enough) {
            return {first, std::min(low - 1, last)};
        }
        if (last - high > enough) {
            return {std::max(high + 1, first), last};
        }
    }
    return {first, last};
}

bool healthy(const std::string& url, std::stop_token stop) {
    sys::HttpRequest probe;
    probe.url = url + "/health";
    try {
        HTTPStream::data(probe, std::move(stop), healthTimeout);
        return true;
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception&) {
        return false;
    }
}

// Opens the log of one start for writing, refusing to follow a link planted under its name (and
// never waiting on a FIFO there); closed once the child has its own copy. `claim`: made new, so a
// start of another Core (or of this one) that drew the same port at the same moment cannot
// truncate it, and an empty descriptor when it is there already (the port is another start's);
// otherwise emptied.
sys::UniqueFd openLog(const std::string& path, bool claim) {
    const int flags = O_WRONLY | O_CREAT | (claim ? O_EXCL : O_TRUNC);
    sys::Result<sys::RegularFile> file =
        sys::openRegularFile(path, flags, sys::Links::Refuse, 0600);
    if (!file && claim && file.error() == EEXIST) {
        return {};
    }
    if (!file) {
        throw std::system_error(file.error(), std::generic_category(), path);
    }
    return std::move(file->fd);
}

void removeLog(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

}  // namespace

LlamaServer::LlamaServer(Options options) : options_(std::move(options)) {}

LlamaServer::~LlamaServer() {
    stop();
}

std::vector<std::string> LlamaServer::arguments(int port) const {
    std::vector<std::string> out{"-m",         options_.model,
                                 "--host",     "127.0.0.1",
                                 "--port",     std::to_string(port),
                                 "-c",         std::to_string(options_.contextTokens),
                                 "--parallel", "1",
                                 "--no-webui"};
    if (options_.gpuLayers) {
        out.insert(out.end(), {"-ngl", std::to_string(*options_.gpuLayers)});
    }
    if (options_.embedding) {
        out.insert(out.end(), {"--embedding", "--pooling", "cls", "-b", "8192", "-ub", "8192"});
    }
    out.insert(out.end(), options_.extraArguments.begin(), options_.extraArguments.end());
    return out;
}

bool LlamaServer::isRunning() {
    std::lock_guard lock(mutex_);
    return process_ && process_->isRunning();
}

std::optional<std::string> LlamaServer::url() {
    std::lock_guard lock(mutex_);
    return url_;
}

std::optional<std::string> LlamaServer::findExecutable(
    const std::optional<std::string>& explicitPath) {
    std::optional<std::string> candidate;
    if (explicitPath && !explicitPath->empty()) {
        candidate = explicitPath;
    } else if (auto fromEnvironment = sys::environmentVariable("LLAMA_SERVER")) {
        candidate = std::move(fromEnvironment);
    }
    if (candidate) {
        return Platform::isRunnable(*candidate) ? candidate : std::nullopt;
    }
    return Platform::find("llama-server", Platform::searchPath());
}

std::string LlamaServer::tail(const std::string& logPath) {
    // Only the end is read: a server's log may have grown large before it failed. The log is
    // written without following a link (openLog), and read so too.
    auto end = sys::readFileTail(logPath, tailBytes, sys::Links::Refuse);
    return end ? sys::lossyUtf8(*end) : std::string();
}

std::string LlamaServer::logPath(int port) {
    return (TempRoot::path() / ("kovari-llama-" + std::to_string(port) + ".log")).string();
}

bool LlamaServer::portTaken(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    // As a server binds: address reuse on, so connections of an earlier owner that are only
    // closing do not count, while a socket bound or listening there does.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool taken = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
                       errno == EADDRINUSE;
    ::close(fd);
    return taken;
}

void LlamaServer::pruneLogs() {
    namespace fs = std::filesystem;
    std::vector<std::pair<fs::file_time_type, fs::path>> logs;
    std::error_code error;
    for (fs::directory_iterator it(TempRoot::path(), error), end; !error && it != end;
         it.increment(error)) {
        const auto name = it->path().filename().string();
        if (name.starts_with("kovari-llama-") && name.ends_with(".log")) {
            std::error_code ignored;
            logs.emplace_back(fs::last_write_time(it->path(), ignored), it->path());
        }
    }
    if (logs.size() <= keptLogs) {
        return;
    }
    std::sort(logs.begin(), logs.end(), [](const auto& a, const auto& b) { return a > b; });
    const auto recent = fs::file_time_type::clock::now() - std::chrono::minutes(keptLogMinutes);
    for (std::size_t i = keptLogs; i < logs.size(); ++i) {
        if (logs[i].first < recent) {
            removeLog(logs[i].second.string());
        }
    }
}

LlamaServer::ClaimedPort LlamaServer::claimPort() {
    static thread_local std::mt19937 fallback{std::random_device{}()};
    static const auto [first, last] = drawnPorts();
    std::uniform_int_distribution<int> drawn(first, last);
    int port = 0;
    // A port that already answers belongs to someone else: our child could not bind it, and a probe
    // there would mistake the stranger for our server. A drawn port that a socket holds bound
    // would only fail a start (one of a few attempts), so it is not drawn either; a test's own
    // source is used as it comes, to reach the start again on a new port. A port whose log is
    // there is another start's (of another Core, or the other server of this one), under way or
    // kept for diagnosis: two starts that draw one port at once never share a log.
    for (int draw = 0; draw < maxDraws; ++draw) {
        port = portSource_ ? portSource_() : drawn(fallback);
        if (loopbackPortAnswers(port) || (!portSource_ && portTaken(port))) {
            continue;
        }
        if (sys::UniqueFd log = openLog(logPath(port), true)) {
            return {port, std::move(log)};
        }
    }
    return {port, openLog(logPath(port), false)};
}

void requireModelFile(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        throw LlamaError::modelMissing(path);
    }
    if (!S_ISREG(info.st_mode)) {
        throw LlamaError::modelNotFile(path, S_ISDIR(info.st_mode));
    }
}

std::string LlamaServer::start(double timeoutSeconds, std::stop_token stop) {
    {
        std::lock_guard lock(mutex_);
        if (url_ && process_ && process_->isRunning()) {
            return *url_;
        }
    }
    // The model first: with neither it nor the server, the model the user named is what is wrong
    // first, and a folder or pipe in its place is told as such, not as a file the server could
    // not read.
    requireModelFile(options_.model);
    const auto program = findExecutable(options_.executable);
    if (!program) {
        throw LlamaError::noExecutable();
    }
    pruneLogs();
    // `stop` or the owner's stop() ends this start, the file check of a failed one included.
    std::stop_source ending;
    {
        std::lock_guard lock(mutex_);
        starting_ = ending;
    }
    const std::stop_callback forward(stop, [&ending] { ending.request_stop(); });
    stop = ending.get_token();
    throwIfCancelled(stop);  // stopped before it began: no child is spawned only to be ended
    for (int attempt = 0;; ++attempt) {
        const ClaimedPort claimed = claimPort();
        const int port = claimed.port;
        const sys::UniqueFd& logFd = claimed.log;
        const auto log = logPath(port);
        auto child = std::make_unique<ChildProcess>(*program, arguments(port), logFd.get());
        const std::string base = "http://127.0.0.1:" + std::to_string(port);
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(std::max(0.0, timeoutSeconds)));
        try {
            while (child->isRunning() && std::chrono::steady_clock::now() < deadline) {
                // The child must still run after the probe: otherwise a stranger on the port
                // answered.
                if (healthy(base, stop) && child->isRunning()) {
                    // A child replaced here had exited on its own: its log stays for diagnosis.
                    std::lock_guard lock(mutex_);
                    process_ = std::move(child);
                    log_ = log;
                    url_ = base;
                    return base;
                }
                if (!sys::sleepFor(std::chrono::milliseconds(250), stop)) {
                    throw Cancelled();
                }
            }
        } catch (const Cancelled&) {
            child->terminate(stopGrace_);
            removeLog(log);
            throw;
        }
        const auto end = tail(log);
        if (child->isRunning()) {
            child->terminate(stopGrace_);
            throw LlamaError::startTimeout(end);
        }
        // Whether the port was taken is asked of the system, not read from the log: a server does
        // not always say so before it exits.
        if (!portTaken(port) || attempt + 1 >= maxAttempts) {
            auto error = exitError(end, child->waitStatus(), stop);
            if (stop.stop_requested()) {
                throw Cancelled();
            }
            throw error;
        }
    }
}

LlamaError LlamaServer::exitError(const std::string& log, int waitStatus,
                                  std::stop_token stop) const {
    // A log that names the model's fault says it; when the server's words were lost (see
    // ggufFault), the file itself is asked.
    if (!LlamaError::logNamesModelFault(log)) {
        if (auto fault = ggufFault(options_.model, std::move(stop))) {
            return LlamaError::unreadableModel(log, *fault, waitStatus);
        }
    }
    return LlamaError::exited(log, waitStatus);
}

std::string LlamaServer::revive(double timeoutSeconds, std::stop_token stop,
                                const std::function<void()>& restarted) {
    std::lock_guard one(reviving_);
    std::string url;
    {
        std::lock_guard lock(mutex_);
        if (!process_ || !url_) {
            throw LlamaError::stopped();
        }
        url = *url_;
    }
    if (isRunning()) {
        const int port = std::atoi(url.substr(url.rfind(':') + 1).c_str());
        if (loopbackPortAnswers(port)) {
            return url;
        }
        // A server that no longer listens is gone or going: its guard reaps it and reports the end
        // a moment later, which is waited for here rather than failing this answer.
        const auto deadline = std::chrono::steady_clock::now() + endReportWait;
        while (isRunning() && std::chrono::steady_clock::now() < deadline) {
            if (!sys::sleepFor(std::chrono::milliseconds(20), stop)) {
                throw Cancelled();
            }
        }
        if (isRunning()) {
            return url;
        }
    }
    if (restarted) {
        restarted();
    }
    return start(timeoutSeconds, std::move(stop));
}

void LlamaServer::stop() {
    std::unique_ptr<ChildProcess> child;
    std::string log;
    {
        std::lock_guard lock(mutex_);
        starting_.request_stop();
        child = std::move(process_);
        log = std::exchange(log_, {});
        url_.reset();
    }
    // A server still running when asked to stop ends cleanly: its log has nothing to tell. One that
    // exited on its own keeps its log.
    if (child && child->isRunning()) {
        child->terminate(stopGrace_);
        removeLog(log);
    }
}

}  // namespace kovari
