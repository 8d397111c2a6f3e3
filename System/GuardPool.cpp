// The owner's one guard and the requests it takes.
//
// The guard is a program of its own rather than a fork of the owner: posix_spawn copies nothing of
// the owner's memory (a fork's page-table copy and faults grow with the heap), and no code of the
// owner runs between fork and exec in a threaded process. It is started once, so a program's start
// costs a request and a fork of that small process, not a second program start.
#include "System/GuardPool.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "System/Environment.hpp"
#include "System/Files.hpp"

extern char** environ;

namespace kovari::sys::launcher {
namespace {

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

}  // namespace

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
    request.record.confined = spec.ruleset >= 0 ? 1u : 0u;
    addCallersStart(request.record);
    return request;
}

OwnersGuard& OwnersGuard::instance() {
    static OwnersGuard* guard = new OwnersGuard;  // never destroyed: the owner's exit ends it
    return *guard;
}

// Sends the request with the run's descriptors, waiting for room in the request socket up to
// `until` or the stop of `wake`; throws std::system_error when no guard can be had.
OwnersGuard::Sent OwnersGuard::send(const Request& request, std::span<const int> fds,
                                    const std::string& program, Clock::time_point until,
                                    const StopWake* wake) {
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
            if (const Wait wait = waitFor(socket_.get(), POLLOUT, until, wake); wait != Wait::ready)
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
void OwnersGuard::replace(std::uint64_t generation, bool kill) {
    const std::lock_guard lock(mutex_);
    if (generation != generation_ || !socket_) return;
    if (kill) killGuard();
    letGo();
}

// Continues the run guards of the guard that took `generation`: a program may have stopped
// its run guard before the start report (the way only after a start's wait ran out).
void OwnersGuard::continueRunGuards(std::uint64_t generation) {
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
void OwnersGuard::answered(std::uint64_t generation) {
    const std::lock_guard lock(mutex_);
    if (generation == generation_) unansweredSince_ = Clock::time_point::max();
}

// One message: the record, the bytes unless they are in `bytes` (a memfd), the descriptors.
// 0 or the send's error.
int OwnersGuard::sendTo(const Request& request, std::span<const int> fds, int bytes) {
    int carried[guard::runDescriptors + 2];
    std::copy(fds.begin(), fds.end(), carried);
    carried[fds.size()] = bytes;
    const std::size_t count = fds.size() + (bytes >= 0 ? 1 : 0);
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
void OwnersGuard::start(const std::string& program) {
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
    const int result = ::posix_spawn(&pid, guardPath.c_str(), &actions, &attributes, argv, environ);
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
bool OwnersGuard::exited() {
    if (pidfd_) {
        pollfd ended{pidfd_.get(), POLLIN, 0};
        return ::poll(&ended, 1, 0) > 0;
    }
    const pid_t reaped = ::waitpid(pid_, nullptr, WNOHANG);
    return reaped != 0 && (reaped > 0 || ::kill(pid_, 0) != 0);
}

// A guard of this process that has not left (a guard that was killed would leave its
// requests to run guards that no guard looks after), noticed before a request is queued.
bool OwnersGuard::running() {
    if (!socket_ || owner_ != ::getpid()) return false;
    if (!exited()) return true;
    letGo();
    return false;
}

void OwnersGuard::killGuard() {
    if (owner_ != ::getpid() || pid_ <= 0) return;
    if (!pidfd_ || ::syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0) != 0)
        ::kill(pid_, SIGKILL);  // our child, not reaped yet: its pid is its own
}

// Lets go of the guard (one that is still there leaves at its socket's end) and reaps it now
// or, if it has not left yet, at a later launch.
void OwnersGuard::letGo() {
    unansweredSince_ = Clock::time_point::max();
    socket_.reset();
    pidfd_.reset();
    if (owner_ == ::getpid() && pid_ > 0) leaving_.push_back(pid_);
    pid_ = -1;
    reapLeaving();
}

void OwnersGuard::reapLeaving() {
    std::erase_if(leaving_, [](pid_t pid) {
        const pid_t reaped = ::waitpid(pid, nullptr, WNOHANG);
        return reaped == pid || (reaped < 0 && errno == ECHILD);
    });
}

}  // namespace kovari::sys::launcher
