// kovari-guard: the small program each launcher starts once (see System/ProcessLauncher.hpp for
// what it guarantees and GuardProtocol.hpp for how it is called).
//
// It keeps run guards (forks of itself, RunGuard.cpp) waiting on its request socket: one takes
// each request, starts the program, answers for everything below it, and waits for the next
// request once its run is over, unless what a program inherits from it (a limit, its nice: see
// Start) was changed, so every program has the same start. A new one is forked only when none is
// waiting, so a program's start costs neither a second program start nor a fork, nor a process's
// end. The guard is the subreaper of the run guards' trees: what a run guard that was killed
// leaves behind (also setsid daemons of its program) comes to the guard, which kills it. It leaves
// when its own start was changed (the launcher starts a new one), and
// when the launcher is gone (the request socket reaches end of file, which also happens after
// kill -9); each run guard then sees its command socket end, cleans up its run and leaves too. The
// guards carry a name of their own, so a kill by the launcher's name does not take them along.
//
// It uses raw system calls only: no allocation, no locks, no C++ library, so it is small, links
// statically and starts quickly.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "System/Guard/RunGuard.hpp"
#include "System/GuardProtocol.hpp"
#include "System/Version.hpp"

namespace {

using namespace kovari::sys::guard;

// The request being read. Static: the guard allocates nothing; only the pages a request touches
// are ever made, and a fork copies just those.
char requestBytes[maxRequestBytes];
char* requestStrings[maxRequestStrings + 2];

struct Received {
    Request request{};
    int fds[runDescriptors + 2];
    int count = 0;  // descriptors received
};

void closeReceived(Received& received) {
    for (int i = 0; i < received.count; ++i) ::close(received.fds[i]);
    received.count = 0;
}

// The bytes of a request that came in a memfd.
bool readOutOfLine(int fd, std::uint32_t size) {
    for (std::uint32_t at = 0; at < size;) {
        const ssize_t got = ::pread(fd, requestBytes + at, size - at, at);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        at += static_cast<std::uint32_t>(got);
    }
    return true;
}

// One request with its descriptors; false at end of file (the launcher is gone). A request that
// does not hold what its record says comes back with no bytes (size 0).
bool receive(Received& received) {
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * (runDescriptors + 2))];
    iovec data[2] = {{&received.request, sizeof received.request}, {requestBytes, maxInlineBytes}};
    msghdr message{};
    message.msg_iov = data;
    message.msg_iovlen = 2;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got;
    while ((got = ::recvmsg(requestDescriptor, &message, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
    }
    if (got <= 0) return false;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
        const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd;
            __builtin_memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
            received.fds[received.count++] = fd;  // the control buffer holds no more than fit
        }
    }
    Request& request = received.request;
    const std::size_t carried = static_cast<std::size_t>(got) - sizeof request;
    const int expected = runDescriptors + (request.confined != 0 ? 1 : 0);
    const bool whole =
        static_cast<std::size_t>(got) >= sizeof request && (message.msg_flags & MSG_TRUNC) == 0 &&
        request.size <= maxRequestBytes && request.confined <= 1 &&
        (request.isInline != 0 ? received.count == expected && carried == request.size
                               : received.count == expected + 1 && carried == 0 &&
                                     readOutOfLine(received.fds[expected], request.size));
    if (!whole) request.size = 0;
    return true;
}

// Splits the request's bytes into the plan; false when they do not hold what the record says.
bool parse(const Request& request, Plan& plan) {
    const std::size_t strings = std::size_t{1} + request.argumentCount + request.environmentCount;
    if (request.argumentCount == 0 || strings > maxRequestStrings || request.size == 0 ||
        requestBytes[request.size - 1] != '\0')
        return false;
    const char* folder = requestBytes;
    std::size_t count = 0;
    char** out = requestStrings;
    for (std::size_t at = 0, start = 0; at < request.size; ++at) {
        if (requestBytes[at] != '\0') continue;
        if (count == strings) return false;
        if (count > 0) *out++ = requestBytes + start;
        if (++count == std::size_t{1} + request.argumentCount) *out++ = nullptr;
        start = at + 1;
    }
    *out = nullptr;
    if (count != strings) return false;
    plan = {*folder == '\0' ? nullptr : folder,
            requestStrings,
            requestStrings + request.argumentCount + 1,
            request.umask,
            request.limits,
            request.confined != 0};
    return true;
}

// Puts the run's descriptors at 0-4, the folder at folderDescriptor and a ruleset at
// rulesetDescriptor (each first moved above them, so placing one never overwrites another) and
// closes the copies.
void placeRunDescriptors(Received& received, bool confined) {
    const int count = runDescriptors + (confined ? 1 : 0);
    int moved[runDescriptors + 1];
    for (int i = 0; i < count; ++i)
        moved[i] = ::fcntl(received.fds[i], F_DUPFD_CLOEXEC, firstFreeDescriptor);
    closeReceived(received);
    for (int i = 0; i < count; ++i) {
        const int place = i <= reportDescriptor ? i
                          : i == runDescriptors ? rulesetDescriptor
                                                : folderDescriptor;
        ::dup3(moved[i], place, place >= commandDescriptor ? O_CLOEXEC : 0);
        ::close(moved[i]);
    }
}

// Back to what a waiting run guard holds: the null device at 0-2, nothing at 3-4. Closing the
// report socket tells the launcher that nothing of the run is left.
void endRunDescriptors() {
    ::close(commandDescriptor);
    ::close(reportDescriptor);
}

void tellGuard(bool busy) {
    const News news{static_cast<std::int32_t>(::getpid()), busy ? 1 : 0};
    while (::write(newsDescriptor, &news, sizeof news) < 0 && errno == EINTR) {
    }
}

// While it waits, a run guard dies with the guard, so that requests never wait for run guards
// that no guard looks after (the launcher starts a new guard); while it runs a program, it
// finishes that run first, and the guard's end only wakes it (SIGCHLD) to let go of the request
// socket (see runGuard).
bool dieWithGuard(pid_t guard, bool waiting) {
    ::prctl(PR_SET_PDEATHSIG, waiting ? SIGKILL : SIGCHLD);
    return ::getppid() == guard;
}

// A run guard: takes one request at a time, runs it to its end, and waits for the next, until
// the launcher or the guard is gone, or its run changed what the next program would inherit.
[[noreturn]] void runGuardMain(pid_t guard, const Start& baseline) {
    ::setpgid(0, 0);  // a group of its own, apart from the guard's and the other run guards'
    becomeSubreaper();
    while (true) {
        if (!dieWithGuard(guard, true)) ::_exit(0);
        Received received;
        if (!receive(received)) ::_exit(0);
        Plan plan{};
        if (!parse(received.request, plan)) {
            if (received.count >= runDescriptors)
                writeReport(received.fds[reportDescriptor], reportFailed, EINVAL);
            closeReceived(received);
            continue;
        }
        tellGuard(true);
        dieWithGuard(guard, false);
        placeRunDescriptors(received, plan.confined);
        // The start is checked right before the program's start and after each run: a run guard
        // that was changed is not used again (the guard forks a new one).
        const bool unchanged = runGuard(plan, baseline, guard);
        endRunDescriptors();  // a start refused: its request ends with no report, and goes
                              // elsewhere
        if (!unchanged || !sameStart(startOf(), baseline)) ::_exit(0);
        tellGuard(false);
    }
}

// The run guards by pid, and which of them wait for a request. Past `maxRunGuards` (far above
// the launcher's concurrent runs) no more are forked; requests wait for one to be free.
constexpr int maxRunGuards = 1024;
struct RunGuards {
    pid_t pids[maxRunGuards] = {};
    bool waiting[maxRunGuards] = {};
    int count = 0;

    int indexOf(pid_t pid) const {
        for (int i = 0; i < count; ++i)
            if (pids[i] == pid) return i;
        return -1;
    }
    bool anyWaiting() const {
        for (int i = 0; i < count; ++i)
            if (waiting[i]) return true;
        return false;
    }
    void remove(pid_t pid) {
        const int at = indexOf(pid);
        if (at < 0) return;
        --count;
        pids[at] = pids[count];
        waiting[at] = waiting[count];
    }
};

RunGuards runGuards;

// Forks a run guard when none waits; false when one was needed and none could be had.
bool keepOneWaiting(int news, const Start& baseline) {
    if (runGuards.anyWaiting() || runGuards.count == maxRunGuards) return true;
    const pid_t guard = ::getpid();
    const pid_t pid = ::fork();  // this process is small and single-threaded: a cheap copy
    if (pid == 0) {
        ::dup3(news, newsDescriptor, O_CLOEXEC);
        ::close(commandDescriptor);
        ::close(reportDescriptor);
        closeFrom(firstFreeDescriptor);
        runGuardMain(guard, baseline);
    }
    if (pid < 0) return false;
    runGuards.pids[runGuards.count] = pid;
    runGuards.waiting[runGuards.count++] = true;
    return true;
}

void readNews(int news) {
    News items[64];
    const ssize_t got = ::read(news, items, sizeof items);
    for (ssize_t i = 0; i < got / static_cast<ssize_t>(sizeof(News)); ++i) {
        const int at = runGuards.indexOf(items[i].pid);
        if (at >= 0) runGuards.waiting[at] = items[i].busy == 0;
    }
}

// Reaps every child that has ended; whether there was one.
bool reapChildren() {
    bool reaped = false;
    for (pid_t who; (who = ::waitpid(-1, nullptr, WNOHANG)) > 0; reaped = true)
        runGuards.remove(who);
    return reaped;
}

// How long the run guards get to end their runs once the owner is gone, before they are killed.
constexpr long ownerEndWaitNs = 2'000'000'000;
// A bound on the rounds of the end, only against processes that keep forking faster than they are
// killed.
constexpr long maxEndRounds = 1'000'000;

long nowNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1'000'000'000L + now.tv_nsec;
}

// The owner is gone: each run guard ends its run (its command socket has ended too). One that a
// program stopped is continued, and one that has not left within ownerEndWaitNs (stopped again,
// or traced) is killed, its program with it; what any of them leaves comes here and is killed, so
// nothing of the owner's outlives it.
void endRuns() {
    const long killAt = nowNs() + ownerEndWaitNs;
    sigset_t waitMask;
    sigemptyset(&waitMask);
    for (long round = 0; round < maxEndRounds; ++round) {
        pid_t who;
        while ((who = ::waitpid(-1, nullptr, WNOHANG)) > 0) runGuards.remove(who);
        if (who < 0 && errno == ECHILD) return;
        const bool late = nowNs() >= killAt;
        killChildren(late ? nullptr : runGuards.pids, late ? 0 : runGuards.count);
        for (int i = 0; i < runGuards.count; ++i) ::kill(runGuards.pids[i], SIGCONT);
        const timespec step{0, 10'000'000};
        ::ppoll(nullptr, 0, &step, &waitMask);  // SIGCHLD ends it at once
    }
}

// Keeps a run guard waiting for the next request, reaps those that leave and kills what a killed
// one left, until the launcher is gone (then its runs are ended) or this process's start was
// changed.
void serve(const Start& baseline) {
    int news[2];
    if (::pipe2(news, O_CLOEXEC | O_NONBLOCK) != 0) return;
    sigset_t waitMask;
    sigemptyset(&waitMask);
    while (true) {
        // Any child that is not a run guard is an orphan of one that was killed; as each one
        // killed here ends, its own children come next.
        if (reapChildren()) killChildren(runGuards.pids, runGuards.count);
        // Checked before a fork only: the run guards forked before keep theirs.
        if (!runGuards.anyWaiting() && !sameStart(startOf(), baseline)) return;
        const bool ready = keepOneWaiting(news[1], baseline);
        // The request socket is only watched for its end here; the run guards read it.
        pollfd watched[2] = {{requestDescriptor, 0, 0}, {news[0], POLLIN, 0}};
        const timespec retry{0, 10'000'000};  // while no run guard could be forked
        if (::ppoll(watched, 2, ready ? nullptr : &retry, &waitMask) <= 0) continue;
        if ((watched[0].revents & (POLLHUP | POLLERR)) != 0) return endRuns();
        if ((watched[1].revents & POLLIN) != 0) readNews(news[0]);
    }
}

// Whether the arguments are "--version" alone: then the guard only says its name and version (an
// update runs each new program so before it is installed).
bool versionAsked(int argc, char** argv) {
    constexpr char asked[] = "--version";
    if (argc != 2) return false;
    for (std::size_t i = 0; i < sizeof asked; ++i)
        if (argv[1][i] != asked[i]) return false;
    return true;
}

int tellVersion() {
    constexpr std::string_view name = "kovari-guard ";
    const std::string_view version = kovari::sys::kVersion;
    const iovec pieces[] = {{const_cast<char*>(name.data()), name.size()},
                            {const_cast<char*>(version.data()), version.size()},
                            {const_cast<char*>("\n"), 1}};
    return ::writev(STDOUT_FILENO, pieces, 3) ==
                   static_cast<ssize_t>(name.size() + version.size() + 1)
               ? 0
               : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (versionAsked(argc, argv)) return tellVersion();
    if (argc <= ownerArgument) return 2;
    const long owner = numberOf(argv[ownerArgument]);
    ::close(commandDescriptor);
    ::close(reportDescriptor);
    closeFrom(requestDescriptor + 1);
    if (::fcntl(requestDescriptor, F_SETFD, FD_CLOEXEC) != 0) return 2;
    guardSignals();
    if (owner <= 0 || ::getppid() != owner) return 127;  // the launcher is already gone
    if (::chdir("/") != 0) return 2;  // holds no folder: each program gets its caller's
    becomeSubreaper();
    serve(startOf());
    return 0;
}
