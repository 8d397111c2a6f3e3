// The launcher's owner side: the owner's one guard (the kovari-guard program, see
// System/Guard/ProcessGuard.cpp), started with posix_spawn at the first launch, the requests that
// start each program under it, and the captured run that ToolRunner uses.
//
// The guard is a program of its own rather than a fork of the owner: posix_spawn copies nothing of
// the owner's memory (a fork's page-table copy and faults grow with the heap), and no code of the
// owner runs between fork and exec in a threaded process. It is started once, so a program's start
// costs a request and a fork of that small process, not a second program start.
#include "System/ProcessLauncher.hpp"

#include "System/Environment.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <utility>
#include <vector>

#include "System/Files.hpp"
#include "System/GuardProtocol.hpp"
#include "System/UniqueFd.hpp"

extern char** environ;

namespace kovari::sys::launcher {
namespace {

using guard::Report;

[[noreturn]] void throwError(int error, const std::string& program) {
    throw std::system_error(error, std::generic_category(), program);
}

int millisecondsUntil(Clock::time_point until) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

// How long a poll waits at most where a stop request cannot wake it.
constexpr int unwakablePollMs = 50;

}  // namespace

// Makes a descriptor readable when `stop` is requested, so that a poll sees the request at once.
class StopWake {
public:
    explicit StopWake(std::stop_token stop)
        : stop_(stop),
          fd_(stop.stop_possible() ? ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1),
          callback_(std::move(stop), Notify{fd_.get()}) {}

    bool stopped() const { return stop_.stop_requested(); }
    // -1 when no stop can come, or no descriptor could be had.
    int fd() const { return fd_.get(); }
    // Whether a stop may come that fd() cannot announce: then polls wait in short steps.
    bool needsSteps() const { return fd_.get() < 0 && stop_.stop_possible(); }

private:
    struct Notify {
        int fd;
        void operator()() const {
            const std::uint64_t one = 1;
            if (fd >= 0) [[maybe_unused]]
                auto wrote = ::write(fd, &one, sizeof one);
        }
    };
    std::stop_token stop_;
    UniqueFd fd_;
    std::stop_callback<Notify> callback_;  // last: it may run at once and needs fd_
};

namespace {

enum class Wait { ready, timedOut, stopped };

// Waits until `fd` has one of `events` (or has ended), `until` has come or `wake` (may be null)
// says stop.
Wait waitFor(int fd, short events, Clock::time_point until, const StopWake* wake) {
    while (true) {
        if (wake != nullptr && wake->stopped()) return Wait::stopped;
        int left = millisecondsUntil(until);
        pollfd ready[2] = {{fd, events, 0}, {wake != nullptr ? wake->fd() : -1, POLLIN, 0}};
        if (wake != nullptr && wake->needsSteps()) left = std::min(left, unwakablePollMs);
        const int got = ::poll(ready, ready[1].fd >= 0 ? 2 : 1, left);
        if (got > 0 && ready[0].revents != 0) return Wait::ready;
        if (got <= 0 && Clock::now() >= until) return Wait::timedOut;
    }
}

// The guard program: beside the running program (as installed), else where this build made it
// (tests and programs run from the build folder), else $KOVARI_GUARD. Empty when none is there.
std::string locateGuard() {
    if (const auto self = sys::executablePath();
        self && sys::isRunnableFile(self->parent_path() / guard::programName))
        return (self->parent_path() / guard::programName).string();
#ifdef KOVARI_GUARD_BUILD_PATH
    if (sys::isRunnableFile(KOVARI_GUARD_BUILD_PATH)) return KOVARI_GUARD_BUILD_PATH;
#endif
    if (auto named = sys::environmentVariable("KOVARI_GUARD"); named && sys::isRunnableFile(*named))
        return *named;
    return {};
}

const std::string& guardProgram() {
    static const std::string path = locateGuard();
    return path;
}

// One request: its record and bytes (folder, arguments, environment, each ending in a zero byte).
struct Request {
    guard::Request record{};
    std::string bytes;
};

void addString(Request& request, const std::string& text) {
    request.bytes += text;
    request.bytes += '\0';
}

// This process's umask, read where it does not change it (umask() would, for a moment, for every
// thread); unknownUmask where the kernel does not say.
std::uint32_t currentUmask() {
    // The Umask line comes right after the process's name, well inside the first page.
    constexpr std::size_t statusBytes = 4096;
    const sys::Result<sys::CappedRead> status =
        sys::readKernelFile("/proc/self/status", statusBytes);
    if (!status) return guard::unknownUmask;
    const char* line = std::strstr(status->bytes.c_str(), "\nUmask:");
    if (line == nullptr) return guard::unknownUmask;
    char* end = nullptr;
    const unsigned long mask = std::strtoul(line + 7, &end, 8);
    return end == line + 7 || mask > 0777 ? guard::unknownUmask : static_cast<std::uint32_t>(mask);
}

// The caller's start that the program gets: its umask and resource limits now.
void addCallersStart(guard::Request& record) {
    record.umask = currentUmask();
    for (int resource = 0; resource < guard::limitCount; ++resource) {
        rlimit limit{RLIM_INFINITY, RLIM_INFINITY};
        ::getrlimit(static_cast<__rlimit_resource>(resource), &limit);
        record.limits[resource] = {limit.rlim_cur, limit.rlim_max};
    }
}

// Throws E2BIG past the guard's limits, before anything is sent.
Request requestOf(const Spec& spec) {
    Request request;
    addString(request, spec.folder.string());
    for (const std::string& argument : spec.argv) addString(request, argument);
    std::size_t environmentCount = 0;
    if (spec.environment) {
        for (const std::string& entry : *spec.environment) addString(request, entry);
        environmentCount = spec.environment->size();
    } else {
        for (char** entry = environ; *entry != nullptr; ++entry, ++environmentCount)
            addString(request, *entry);
    }
    if (request.bytes.size() > guard::maxRequestBytes ||
        1 + spec.argv.size() + environmentCount > guard::maxRequestStrings)
        throwError(E2BIG, spec.argv.front());
    const bool isInline = request.bytes.size() <= guard::maxInlineBytes;
    request.record.size = static_cast<std::uint32_t>(request.bytes.size());
    request.record.argumentCount = static_cast<std::uint32_t>(spec.argv.size());
    request.record.environmentCount = static_cast<std::uint32_t>(environmentCount);
    request.record.isInline = isInline ? 1u : 0u;
    addCallersStart(request.record);
    return request;
}

// The most of a guard's list of children read: far above its run guards' pids (maxRunGuards).
constexpr std::size_t maxChildrenListBytes = 64u << 10;

// A memfd holding a request's bytes that do not go in its message.
UniqueFd outOfLine(const Request& request, const std::string& program) {
    UniqueFd fd(::memfd_create("kovari-request", MFD_CLOEXEC));
    if (!fd) throwError(errno, program);
    for (std::size_t at = 0; at < request.bytes.size();) {
        const ssize_t wrote = ::pwrite(fd.get(), request.bytes.data() + at,
                                       request.bytes.size() - at, static_cast<off_t>(at));
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) throwError(wrote < 0 ? errno : EIO, program);
        at += static_cast<std::size_t>(wrote);
    }
    return fd;
}

// The owner's one guard, started at the first launch and again when it is gone (killed, or this
// is a forked copy of the owner). Shared by every thread: mutex_ guards the rest.
class OwnersGuard {
public:
    static OwnersGuard& instance() {
        static OwnersGuard* guard = new OwnersGuard;  // never destroyed: the owner's exit ends it
        return *guard;
    }

    // Which guard took a request (for replace), or why it was not sent.
    struct Sent {
        std::uint64_t generation = 0;
        Wait wait = Wait::ready;
    };

    // Sends the request with the run's descriptors, waiting for room in the request socket up to
    // `until` or the stop of `wake`; throws std::system_error when no guard can be had.
    Sent send(const Request& request, const int (&fds)[guard::runDescriptors],
              const std::string& program, Clock::time_point until, const StopWake* wake) {
        UniqueFd bytes;
        if (request.record.isInline == 0) bytes = outOfLine(request, program);
        const std::lock_guard lock(mutex_);
        reapLeaving();
        // A guard that has answered none of the requests sent to it for startWait (held stopped,
        // or its waiting run guards are) is replaced, also when each of those runs gave up sooner.
        if (socket_ && Clock::now() - unansweredSince_ > startWait) {
            killGuard();
            letGo();
        }
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!running()) start(program);
            int error;
            while ((error = sendTo(request, fds, bytes.get())) == EAGAIN)
                if (const Wait wait = waitFor(socket_.get(), POLLOUT, until, wake);
                    wait != Wait::ready)
                    return {generation_, wait};
            if (error == 0) {
                unansweredSince_ = std::min(unansweredSince_, Clock::now());
                return {generation_, Wait::ready};
            }
            if (error != EPIPE && error != ECONNRESET) throwError(error, program);
            letGo();  // gone: a new guard takes the request
        }
        throwError(EPIPE, program);
    }

    // A request that `generation` took ended with no start report: the guard is gone or going
    // (or its run guard was killed or found changed), so the next request goes to a new guard.
    // One that did not answer in time (`kill`) is killed: it may be held stopped. Requests that
    // the same guard took end likewise, and do not replace the new one.
    void replace(std::uint64_t generation, bool kill) {
        const std::lock_guard lock(mutex_);
        if (generation != generation_ || !socket_) return;
        if (kill) killGuard();
        letGo();
    }

    // Continues the run guards of the guard that took `generation`: a program may have stopped
    // its run guard before the start report (the way only after a start's wait ran out).
    void continueRunGuards(std::uint64_t generation) {
        const std::lock_guard lock(mutex_);
        if (generation != generation_ || pid_ <= 0 || owner_ != ::getpid()) return;
        const std::string guard = std::to_string(pid_);
        const Result<CappedRead> children =
            readKernelFile("/proc/" + guard + "/task/" + guard + "/children", maxChildrenListBytes);
        if (!children) return;
        long pid = 0;
        for (const char c : children->bytes + ' ') {
            if (c >= '0' && c <= '9') {
                pid = pid * 10 + (c - '0');
            } else {
                if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGCONT);
                pid = 0;
            }
        }
    }

    // A request that `generation` took was answered (a start report, or its end).
    void answered(std::uint64_t generation) {
        const std::lock_guard lock(mutex_);
        if (generation == generation_) unansweredSince_ = Clock::time_point::max();
    }

private:
    // One message: the record, the bytes unless they are in `bytes` (a memfd), the descriptors.
    // 0 or the send's error.
    int sendTo(const Request& request, const int (&fds)[guard::runDescriptors], int bytes) {
        int carried[guard::runDescriptors + 1];
        std::copy(std::begin(fds), std::end(fds), carried);
        carried[guard::runDescriptors] = bytes;
        const std::size_t count = guard::runDescriptors + (bytes >= 0 ? 1 : 0);
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof carried)] = {};
        iovec data[2] = {
            {const_cast<guard::Request*>(&request.record), sizeof request.record},
            {const_cast<char*>(request.bytes.data()), bytes >= 0 ? 0 : request.bytes.size()}};
        msghdr message{};
        message.msg_iov = data;
        message.msg_iovlen = 2;
        message.msg_control = control;
        message.msg_controllen = CMSG_SPACE(count * sizeof(int));
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(count * sizeof(int));
        std::memcpy(CMSG_DATA(header), carried, count * sizeof(int));
        while (::sendmsg(socket_.get(), &message, MSG_NOSIGNAL | MSG_DONTWAIT) < 0)
            if (errno != EINTR) return errno == EWOULDBLOCK ? EAGAIN : errno;
        return 0;
    }

    // Starts the guard in a process group of its own (a terminal's Ctrl-C is not for it) with the
    // null device at 0-2, the request socket and nothing else.
    void start(const std::string& program) {
        const std::string& guardPath = guardProgram();
        if (guardPath.empty()) throwError(ENOENT, guard::programName);
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
            throwError(errno, program);
        UniqueFd ours(ends[0]), theirs(ends[1]);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        for (int fd = 0; fd < 3; ++fd)
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
        posix_spawn_file_actions_adddup2(&actions, theirs.get(), guard::requestDescriptor);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        std::string owner = std::to_string(::getpid());
        char* const argv[] = {const_cast<char*>(guardPath.c_str()), owner.data(), nullptr};
        pid_t pid = -1;
        const int result =
            ::posix_spawn(&pid, guardPath.c_str(), &actions, &attributes, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (result != 0) throwError(result, program);
        pid_ = pid;
        owner_ = ::getpid();
        socket_ = std::move(ours);
        // Taken while the guard is our unreaped child, so it names the guard and no later process.
        pidfd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
        ++generation_;
    }

    // Whether the guard has exited: its pidfd is readable from the moment it has, also when it
    // was reaped elsewhere (SIGCHLD ignored, a reaping handler). Without pidfds, by waitpid.
    bool exited() {
        if (pidfd_) {
            pollfd ended{pidfd_.get(), POLLIN, 0};
            return ::poll(&ended, 1, 0) > 0;
        }
        const pid_t reaped = ::waitpid(pid_, nullptr, WNOHANG);
        return reaped != 0 && (reaped > 0 || ::kill(pid_, 0) != 0);
    }

    // A guard of this process that has not left (a guard that was killed would leave its
    // requests to run guards that no guard looks after), noticed before a request is queued.
    bool running() {
        if (!socket_ || owner_ != ::getpid()) return false;
        if (!exited()) return true;
        letGo();
        return false;
    }

    void killGuard() {
        if (owner_ != ::getpid() || pid_ <= 0) return;
        if (!pidfd_ || ::syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0) != 0)
            ::kill(pid_, SIGKILL);  // our child, not reaped yet: its pid is its own
    }

    // Lets go of the guard (one that is still there leaves at its socket's end) and reaps it now
    // or, if it has not left yet, at a later launch.
    void letGo() {
        unansweredSince_ = Clock::time_point::max();
        socket_.reset();
        pidfd_.reset();
        if (owner_ == ::getpid() && pid_ > 0) leaving_.push_back(pid_);
        pid_ = -1;
        reapLeaving();
    }

    void reapLeaving() {
        std::erase_if(leaving_, [](pid_t pid) {
            const pid_t reaped = ::waitpid(pid, nullptr, WNOHANG);
            return reaped == pid || (reaped < 0 && errno == ECHILD);
        });
    }

    std::mutex mutex_;
    pid_t pid_ = -1;
    pid_t owner_ = -1;  // the process that started the guard
    UniqueFd socket_;
    UniqueFd pidfd_;                // the guard's, where the kernel has pidfds
    std::uint64_t generation_ = 0;  // counts the guards started
    std::vector<pid_t> leaving_;    // guards let go of and not reaped yet
    // When the oldest request that the guard has not answered since its last answer was sent.
    Clock::time_point unansweredSince_ = Clock::time_point::max();
};

// What came of a try at a start: the program's pid (-1 when the report socket ended with no start
// report: the run guard or the guard was gone before the program was started, or found its start
// changed), or why no report came.
struct StartReport {
    pid_t pid = -1;
    Wait wait = Wait::ready;
    int error = 0;  // the launch error the run guard reported
};

// Reads the start report, waiting up to `until` or the stop of `wake`: the program's pid and,
// where the kernel has them, a pidfd of the program and one of its run guard, or the launch error.
StartReport readStart(int reports, UniqueFd& pidfd, UniqueFd& runGuard, Clock::time_point until,
                      const StopWake* wake) {
    if (const Wait wait = waitFor(reports, POLLIN, until, wake); wait != Wait::ready)
        return {-1, wait};
    Report first{0, 0};
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
    iovec data{&first, sizeof first};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got;
    while ((got = ::recvmsg(reports, &message, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
    }
    const cmsghdr* header = got > 0 ? CMSG_FIRSTHDR(&message) : nullptr;
    if (header != nullptr && header->cmsg_type == SCM_RIGHTS) {
        const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        int fds[2] = {-1, -1};
        std::memcpy(fds, CMSG_DATA(header), std::min<std::size_t>(count, 2) * sizeof(int));
        pidfd.reset(fds[0]);
        runGuard.reset(fds[1]);
    }
    if (got == static_cast<ssize_t>(sizeof first) && first.kind == guard::reportStarted)
        return {first.value, Wait::ready};
    if (got == static_cast<ssize_t>(sizeof first) && first.kind == guard::reportFailed)
        return {-1, Wait::ready, first.value};
    if (got <= 0) return {-1, Wait::ready};
    return {-1, Wait::ready, EPROTO};
}

// A started program: its pid and the owner's ends of its run.
struct Started {
    pid_t pid = -1;
    UniqueFd commands;
    UniqueFd reports;
    UniqueFd pidfd;
    UniqueFd runGuard;
};

enum class Try { started, again, timedOut, stopped };

// Puts the start's claim (guard::commandStart) on a run's command socket, for the run guard.
void putClaim(int commands, const std::string& program) {
    while (::send(commands, &guard::commandStart, 1, MSG_NOSIGNAL) < 0)
        if (errno != EINTR) throwError(errno, program);
}

// Takes the start's claim back through the run guard's end of the command socket; true when it
// was still there: then the request can never start.
bool takeClaimBack(int commandsGuardsEnd) {
    char byte = 0;
    ssize_t got;
    while ((got = ::recv(commandsGuardsEnd, &byte, 1, MSG_DONTWAIT)) < 0 && errno == EINTR) {
    }
    return got == 1;
}

// One try at starting the program, waiting up to `startWait`, `until` or the stop of `wake`.
// `again` when the request ended with no start report, or when the guard did not answer within
// startWait and the request was taken back unstarted (the guard is replaced); a request that a run
// guard has claimed is waited for up to `until`, for its program runs: sent again, it would run
// twice. `timedOut` when `until` came first.
Try tryStart(const Request& request, const int (&streams)[3], int folder,
             const std::string& program, Clock::duration startWait, Clock::time_point until,
             const StopWake* wake, Started& started) {
    int commands[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, commands) != 0)
        throwError(errno, program);
    UniqueFd commandOurs(commands[0]), commandGuard(commands[1]);
    putClaim(commandOurs.get(), program);
    int reports[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, reports) != 0)
        throwError(errno, program);
    UniqueFd reportOurs(reports[0]), reportGuard(reports[1]);

    const int fds[guard::runDescriptors] = {streams[0],         streams[1],        streams[2],
                                            commandGuard.get(), reportGuard.get(), folder};
    OwnersGuard& guard = OwnersGuard::instance();
    const Clock::time_point tryUntil = std::min(until, Clock::now() + startWait);
    const OwnersGuard::Sent sent = guard.send(request, fds, program, tryUntil, wake);
    reportGuard.reset();  // commandGuard stays until the claim is settled

    // A failed start leaves nothing: the run guard has left, or ends at our sockets' end (also
    // when it takes a request that was given up here: its program is ended at once).
    StartReport report = sent.wait == Wait::ready ? readStart(reportOurs.get(), started.pidfd,
                                                              started.runGuard, tryUntil, wake)
                                                  : StartReport{-1, sent.wait};
    const bool claimed = sent.wait == Wait::ready && report.wait != Wait::ready &&
                         !takeClaimBack(commandGuard.get());
    if (claimed && report.wait == Wait::timedOut && tryUntil != until) {
        guard.continueRunGuards(sent.generation);
        report = readStart(reportOurs.get(), started.pidfd, started.runGuard, until, wake);
    }
    if (report.wait == Wait::ready) guard.answered(sent.generation);
    if (report.error != 0) throwError(report.error, program);
    if (report.wait == Wait::stopped) return Try::stopped;
    if (report.wait == Wait::timedOut) {
        if (claimed || tryUntil == until) return Try::timedOut;
        guard.replace(sent.generation, true);
        return Try::again;
    }
    if (report.pid < 0) {
        guard.replace(sent.generation, false);
        return Try::again;
    }
    started.pid = report.pid;
    started.commands = std::move(commandOurs);
    started.reports = std::move(reportOurs);
    return Try::started;
}

}  // namespace

Process::Process(const Spec& spec) : Process(spec, Clock::time_point::max(), nullptr) {}

Process::Process(const Spec& spec, Clock::time_point until, const StopWake* wake) {
    if (spec.argv.empty()) throwError(EINVAL, "");
    const std::string& program = spec.argv.front();
    const Request request = requestOf(spec);
    UniqueFd nullDevice(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!nullDevice) throwError(errno, program);
    // The caller's working folder now, as the program's (or the base of a relative spec.folder).
    UniqueFd folder(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder) throwError(errno, program);
    const int streams[3] = {spec.input >= 0 ? spec.input : nullDevice.get(),
                            spec.output >= 0 ? spec.output : nullDevice.get(),
                            spec.error >= 0 ? spec.error : nullDevice.get()};
    Started started;
    for (int attempt = 1;; ++attempt) {
        const Try outcome =
            tryStart(request, streams, folder.get(), program, spec.startWait, until, wake, started);
        if (outcome == Try::started) break;
        if (outcome == Try::timedOut) throwError(ETIMEDOUT, program);
        if (outcome == Try::stopped) throwError(ECANCELED, program);
        if (attempt == maxStartAttempts) throwError(EAGAIN, program);
    }
    pid_ = started.pid;
    commands_ = started.commands.release();
    reports_ = started.reports.release();
    pidfd_ = started.pidfd.release();
    runGuard_ = started.runGuard.release();
    ::fcntl(reports_, F_SETFL, O_NONBLOCK);
}

Process::~Process() {
    end();
}

bool Process::readReports(Clock::time_point until, const StopWake* wake) {
    while (reports_ >= 0) {
        Report report{0, 0};
        const ssize_t got = ::read(reports_, &report, sizeof report);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == EAGAIN) {
            if (waitFor(reports_, POLLIN, until, wake) != Wait::ready) return false;
            continue;
        }
        if (got == static_cast<ssize_t>(sizeof report)) {
            if (report.kind == guard::reportExited) {
                exited_ = reported_ = true;
                status_ = report.value;
            }
            continue;
        }
        // The run guard is gone, and with it everything it started.
        exited_ = reported_ = true;
        return true;
    }
    return true;
}

// The pidfd turns readable the moment the program has exited, before its guard has reaped it
// and reported.
bool Process::programEnded() const {
    if (pidfd_ < 0) return false;
    pollfd ended{pidfd_, POLLIN, 0};
    return ::poll(&ended, 1, 0) > 0 && (ended.revents & POLLIN) != 0;
}

bool Process::hasExited() {
    if (!exited_) readReports(Clock::now());
    if (!exited_ && programEnded()) exited_ = true;
    return exited_;
}

int Process::status() {
    if (exited_ && !reported_) readReports(Clock::now() + exitReportWait);
    return status_;
}

bool Process::waitExit(Clock::time_point until) {
    while (!hasExited()) {
        const int left = millisecondsUntil(until);
        if (left == 0) return false;
        pollfd ready[2] = {{reports_, POLLIN, 0}, {pidfd_, POLLIN, 0}};
        ::poll(ready, pidfd_ >= 0 ? 2 : 1, left);
    }
    return true;
}

void Process::terminate() {
    if (hasExited() || commands_ < 0) return;
    const char byte = guard::commandTerminate;
    while (::send(commands_, &byte, 1, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

void Process::stop(Clock::duration grace) {
    if (!hasExited()) {
        terminate();
        waitExit(Clock::now() + grace);
    }
    end();
}

void Process::signalRunGuard(int signal) const {
    if (runGuard_ >= 0) ::syscall(SYS_pidfd_send_signal, runGuard_, signal, nullptr, 0);
}

void Process::end() {
    endBy(Clock::now() + endWait, nullptr);
}

void Process::endBy(Clock::time_point until, const StopWake* wake) {
    if (ended_) return;
    ended_ = true;
    ::close(std::exchange(commands_, -1));
    // The run guard reports the program's end (if it was learnt at all) and leaves once nothing
    // is left below it: its report socket's end. One that its program stopped goes on.
    signalRunGuard(SIGCONT);
    if (!readReports(until, wake)) {
        // Held stopped or traced: it is killed, its program with it (its parent-death signal),
        // and what is left below it comes to the guard.
        signalRunGuard(SIGKILL);
        if (pidfd_ >= 0) ::syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0);
        readReports(Clock::now() + killWait);
    }
    exited_ = true;
    ::close(std::exchange(reports_, -1));
    if (pidfd_ >= 0) ::close(std::exchange(pidfd_, -1));
    if (runGuard_ >= 0) ::close(std::exchange(runGuard_, -1));
}

namespace {

// One captured stream: its pipe, and the head and a ring of the tail once `cap` is passed.
class Stream {
public:
    Stream(UniqueFd fd, std::size_t cap) : fd_(std::move(fd)), half_(cap / 2) {}

    int fd() const { return fd_.get(); }
    bool open() const { return fd_.get() >= 0; }
    void close() { fd_.reset(); }

    // Reads what is there; closes at end of file or error.
    void read() {
        char buffer[65536];
        const ssize_t got = ::read(fd_.get(), buffer, sizeof buffer);
        if (got > 0)
            add(buffer, static_cast<std::size_t>(got));
        else if (got == 0 || (errno != EINTR && errno != EAGAIN))
            close();
    }

    std::string data() const {
        const std::string kept = tail_.size() > half_ ? tail_.substr(tail_.size() - half_) : tail_;
        const std::size_t omitted = total_ - head_.size() - kept.size();
        if (omitted == 0) return head_ + kept;
        return head_ + "\n[… " + std::to_string(omitted) + " bytes left out …]\n" + kept;
    }

private:
    void add(const char* data, std::size_t size) {
        total_ += size;
        const std::size_t toHead = std::min(size, half_ - std::min(half_, head_.size()));
        head_.append(data, toHead);
        if (toHead < size) {
            tail_.append(data + toHead, size - toHead);
            if (tail_.size() > 2 * half_) tail_.erase(0, tail_.size() - half_);
        }
    }

    UniqueFd fd_;
    std::size_t half_;
    std::string head_;
    std::string tail_;
    std::size_t total_ = 0;
};

// Reads both streams (and watches the program while it runs) until `done` holds, `until` has come
// or stop is requested; the streams are read all the time so the program never blocks on a full
// pipe.
template <class Done>
void pump(Stream (&streams)[2], Process& process, const StopWake& wake, Clock::time_point until,
          Done done) {
    while (!done() && !wake.stopped()) {
        int left = millisecondsUntil(until);
        if (left == 0) return;
        pollfd ready[5];
        nfds_t count = 0;
        for (Stream& stream : streams)
            if (stream.open()) ready[count++] = {stream.fd(), POLLIN, 0};
        if (!process.hasExited()) {
            ready[count++] = {process.reportDescriptor(), POLLIN, 0};
            // The program's end also when its run guard is held stopped and cannot report it.
            if (process.exitDescriptor() >= 0)
                ready[count++] = {process.exitDescriptor(), POLLIN, 0};
        }
        if (count == 0) return;
        if (wake.fd() >= 0) ready[count++] = {wake.fd(), POLLIN, 0};
        // Only a stop that nothing announces is looked for in steps: a run that cannot be stopped
        // sleeps until its program or its pipes have something (a wake-up every 50 ms cost the
        // owner's thread CPU for nothing, more with a larger heap).
        if (wake.needsSteps()) left = std::min(left, unwakablePollMs);
        if (::poll(ready, count, left) <= 0) continue;
        for (Stream& stream : streams)
            for (nfds_t i = 0; i < count; ++i)
                if (ready[i].fd == stream.fd() && stream.open() && ready[i].revents != 0)
                    stream.read();
    }
}

Captured cancelledRun() {
    Captured run;
    run.cancelled = true;
    return run;
}

Captured timedOutRun() {
    Captured run;
    run.timedOut = true;
    return run;
}

}  // namespace

Captured capture(Spec spec, Clock::duration timeLimit, std::size_t cap, std::stop_token stop) {
    const auto deadline = Clock::now() + timeLimit;
    if (stop.stop_requested()) return cancelledRun();
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throwError(errno, spec.argv.front());
    UniqueFd outRead(out[0]), outWrite(out[1]);
    if (::pipe2(err, O_CLOEXEC) != 0) throwError(errno, spec.argv.front());
    UniqueFd errRead(err[0]), errWrite(err[1]);
    spec.output = outWrite.get();
    spec.error = errWrite.get();
    const StopWake wake(std::move(stop));
    std::unique_ptr<Process> started;
    try {
        started.reset(new Process(spec, deadline, &wake));
    } catch (const std::system_error& error) {
        if (error.code() == std::errc::timed_out) return timedOutRun();
        if (error.code() == std::errc::operation_canceled) return cancelledRun();
        throw;
    }
    Process& process = *started;
    outWrite.reset();
    errWrite.reset();

    Stream streams[2] = {Stream(std::move(outRead), cap), Stream(std::move(errRead), cap)};
    auto closed = [&] { return !streams[0].open() && !streams[1].open(); };
    auto exited = [&] { return process.hasExited(); };
    pump(streams, process, wake, deadline, exited);
    // A program that has exited gets a moment for what it left behind to let go of its pipes, not
    // the rest of its time limit.
    pump(streams, process, wake, std::min(deadline, Clock::now() + leftoverGrace), closed);
    if (wake.stopped()) {
        // The whole group and everything below it, at once; the run guard gets its usual time to
        // reap them.
        process.end();
        return cancelledRun();
    }
    if (!process.hasExited()) {
        process.terminate();
        pump(streams, process, wake, Clock::now() + terminateGrace, exited);
        process.endBy(Clock::now() + endWait, &wake);
        if (wake.stopped()) return cancelledRun();
        pump(streams, process, wake, Clock::now() + drainWait, closed);
        return timedOutRun();
    }
    // Whatever the program left behind (also a grandchild still holding a pipe) ends here.
    process.endBy(Clock::now() + endWait, &wake);
    if (wake.stopped()) return cancelledRun();
    pump(streams, process, wake, Clock::now() + drainWait, closed);
    const int status = process.status();
    // A status that never came (the run guard had to be killed) says nothing of the program.
    if (status == -1) return timedOutRun();
    return {false, status, streams[0].data(), streams[1].data()};
}

}  // namespace kovari::sys::launcher
