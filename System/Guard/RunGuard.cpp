// A run guard: the forked part of kovari-guard that starts one program and answers for everything
// below it (see System/ProcessLauncher.hpp for what it guarantees).
//
// It starts the program in a process group of its own with SIGKILL as its parent-death signal and
// the caller's folder, umask and limits at the launch, is the subreaper of everything below it,
// reports the program's start and end, sends SIGTERM to the program's group when told to, and when
// the launcher lets go of the run or is gone (the run's command socket reaches end of file, which
// also happens after kill -9) kills every process below it, reaps them all and leaves.
//
// It uses raw system calls only: no allocation, no locks, no C++ library.
#include "System/Guard/RunGuard.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "System/GuardProtocol.hpp"

namespace kovari::sys::guard {
namespace {

// A bound on the kill-and-reap rounds, only against a process that keeps forking faster than it
// is killed; every round kills the processes below the guard one level deeper.
constexpr long maxEndRounds = 1'000'000;

}  // namespace

void writeReport(int fd, std::int32_t kind, std::int32_t value) {
    const Report report{kind, value};
    while (::write(fd, &report, sizeof report) < 0 && errno == EINTR) {
    }
}

void closeFrom(int first) {
    if (::syscall(SYS_close_range, first, ~0U, 0) == 0) return;
    rlimit limit{};
    rlim_t last = 65536;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < last) last = limit.rlim_cur;
    for (int fd = first; static_cast<rlim_t>(fd) < last; ++fd) ::close(fd);
}

namespace {

// What the guard ignores; the only dispositions besides SIGCHLD's that are not the default.
constexpr int ignoredSignals[] = {SIGINT,  SIGQUIT, SIGHUP,  SIGTERM,
                                  SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU};

void setDisposition(int number, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    ::sigaction(number, &action, nullptr);
}

void setMask(bool blockChild) {
    sigset_t mask;
    sigemptyset(&mask);
    if (blockChild) sigaddset(&mask, SIGCHLD);
    ::sigprocmask(SIG_SETMASK, &mask, nullptr);
}

// Default dispositions and an empty mask, as a freshly started program expects. The guard's own
// handler (SIGCHLD's) goes back to the default at exec by itself, so only what it ignores is reset.
void restoreSignals() {
    for (const int number : ignoredSignals) setDisposition(number, SIG_DFL);
    setMask(false);
}

void noteChild(int) {}

}  // namespace

void guardSignals() {
    // Every disposition to its default first: the guard's start inherits the launcher's.
    for (int number = 1; number < NSIG; ++number) setDisposition(number, SIG_DFL);
    for (const int number : ignoredSignals) setDisposition(number, SIG_IGN);
    setDisposition(SIGCHLD, noteChild);
    setMask(true);
}

namespace {

void report(std::int32_t kind, std::int32_t value) {
    writeReport(reportDescriptor, kind, value);
}

// The caller's umask and the limits that differ from the run guard's (`own`); a limit the run
// guard cannot give, a hard limit above its own, stays the run guard's.
void takeCallersStart(const Plan& plan, const Start& own) {
    if (plan.umask != unknownUmask) ::umask(static_cast<mode_t>(plan.umask & 0777));
    for (int resource = 0; resource < limitCount; ++resource) {
        const rlimit limit{plan.limits[resource].soft, plan.limits[resource].hard};
        if (limit.rlim_cur != own.limits[resource].rlim_cur ||
            limit.rlim_max != own.limits[resource].rlim_max)
            ::setrlimit(static_cast<__rlimit_resource>(resource), &limit);
    }
}

// What the vfork child sends on its exec pipe, instead of an errno, when the start it inherited is
// not the run guard's own any more, or when the launcher took the start's claim back.
constexpr int startChanged = -1;
constexpr int startGivenUp = -2;

// Takes the start's claim (commandStart); false when the launcher took it back or is gone.
bool claimStart() {
    char byte = 0;
    ssize_t got;
    while ((got = ::recv(commandDescriptor, &byte, 1, MSG_DONTWAIT)) < 0 && errno == EINTR) {
    }
    return got == 1 && byte == commandStart;
}

// Binds this process (the program from its exec on, and everything it starts) by the run's
// Landlock ruleset; false, with errno, when the kernel refuses it: then the program is not started.
bool confine() {
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::syscall(SYS_landlock_restrict_self, rulesetDescriptor, 0) == 0;
}

// Runs in the vfork child: the run guard waits, suspended, until the exec or the _exit.
[[noreturn]] void programMain(const Plan& plan, const Start& own, pid_t guard, int execError) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != guard) ::_exit(127);
    // Checked here, on what this process inherited, so that nothing done to the run guard while it
    // waited or after this check reaches the program.
    if (!sameStart(startOf(), own)) {
        [[maybe_unused]] auto written = ::write(execError, &startChanged, sizeof startChanged);
        ::_exit(127);
    }
    // Last before the exec: the fewer steps after the claim, the sooner its start is reported.
    if (!claimStart()) {
        [[maybe_unused]] auto written = ::write(execError, &startGivenUp, sizeof startGivenUp);
        ::_exit(127);
    }
    restoreSignals();
    takeCallersStart(plan, own);
    if (::fchdir(folderDescriptor) == 0 && (plan.folder == nullptr || ::chdir(plan.folder) == 0) &&
        (!plan.confined || confine()))
        ::execve(plan.argv[0], plan.argv, plan.environment);
    const int error = errno;
    [[maybe_unused]] auto written = ::write(execError, &error, sizeof error);
    ::_exit(127);
}

int pidfdOf(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    return -1;
#endif
}

// A report with pidfds (SCM_RIGHTS): of `program` unless it is 0, then of this run guard, as many
// as the kernel has.
void reportWithPidfds(std::int32_t kind, pid_t program) {
    int pidfds[2] = {-1, -1};
    int count = 0;
    if (program > 0 && (pidfds[count] = pidfdOf(program)) >= 0) ++count;
    if ((program <= 0 || count > 0) && (pidfds[count] = pidfdOf(::getpid())) >= 0) ++count;
    Report report{kind, program};
    iovec data{&report, sizeof report};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof pidfds)] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    if (count > 0) {
        message.msg_control = control;
        message.msg_controllen = CMSG_SPACE(count * sizeof(int));
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(count * sizeof(int));
        __builtin_memcpy(CMSG_DATA(header), pidfds, count * sizeof(int));
    }
    while (::sendmsg(reportDescriptor, &message, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
    for (const int pidfd : pidfds)
        if (pidfd >= 0) ::close(pidfd);
}

// The start report, with a pidfd of the program and one of this run guard where the kernel has
// them. The program's, taken while it is still this guard's unreaped child, names the program and
// no later process, and lets the launcher see its end the moment it comes; this run guard's lets
// the launcher kill it when it does not end the run in time.
void reportStarted(pid_t program) {
    reportWithPidfds(guard::reportStarted, program);
}

// What startProgram gives when the start it would pass on was changed, and when the launcher gave
// the request up: nothing was reported.
constexpr pid_t refused = -2;
constexpr pid_t givenUp = -3;

// Starts the program and reports its pid; reports the launch error and returns -1 when it
// cannot be started.
pid_t startProgram(const Plan& plan, const Start& own) {
    int execPipe[2];
    if (::pipe2(execPipe, O_CLOEXEC) != 0) {
        report(reportFailed, errno);
        return -1;
    }
    const pid_t guard = ::getpid();
    const pid_t program = ::vfork();  // shares the guard's memory until exec: no copy
    if (program == 0) programMain(plan, own, guard, execPipe[1]);
    const int forkError = errno;
    ::close(execPipe[1]);
    if (program < 0) {
        ::close(execPipe[0]);
        report(reportFailed, forkError);
        return -1;
    }
    ::setpgid(program, program);  // also here: the group exists before any signal is sent to it
    int execError = 0;
    ssize_t got;
    while ((got = ::read(execPipe[0], &execError, sizeof execError)) < 0 && errno == EINTR) {
    }
    ::close(execPipe[0]);
    if (got == static_cast<ssize_t>(sizeof execError)) {
        while (::waitpid(program, nullptr, 0) < 0 && errno == EINTR) {
        }
        if (execError == startChanged) return refused;
        if (execError == startGivenUp) return givenUp;
        report(reportFailed, execError);
        return -1;
    }
    reportStarted(program);
    return program;
}

// The parent pid in /proc/<name>/stat, or -1.
pid_t parentOf(int proc, const char* name) {
    char path[64];
    std::size_t length = 0;
    for (; name[length] != '\0' && length < 40; ++length) path[length] = name[length];
    for (const char* tail = "/stat"; *tail != '\0'; ++tail) path[length++] = *tail;
    path[length] = '\0';
    const int fd = ::openat(proc, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char text[512];
    const ssize_t got = ::read(fd, text, sizeof text);
    ::close(fd);
    // "pid (name) state ppid ...": the name may hold ')' itself, so the last one ends it.
    ssize_t at = got - 1;
    while (at >= 0 && text[at] != ')') --at;
    if (at < 0 || at + 4 >= got) return -1;
    at += 4;  // past ") S "
    pid_t parent = 0;
    for (; at < got && text[at] >= '0' && text[at] <= '9'; ++at)
        parent = parent * 10 + (text[at] - '0');
    return parent;
}

}  // namespace

long numberOf(const char* text) {
    if (*text == '\0') return -1;
    long value = 0;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9' || value > 100'000'000) return -1;
        value = value * 10 + (*text - '0');
    }
    return value;
}

namespace {

// Appends the decimal digits of `value` at `out`; returns the end.
char* appendNumber(char* out, long value) {
    char digits[24];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (count > 0) *out++ = digits[--count];
    return out;
}

bool isSpared(pid_t pid, const pid_t* spared, int sparedCount) {
    for (int i = 0; i < sparedCount; ++i)
        if (spared[i] == pid) return true;
    return false;
}

// SIGKILL to `pid` unless it is spared; whether it was sent.
bool killUnlessSpared(pid_t pid, const pid_t* spared, int sparedCount) {
    if (isSpared(pid, spared, sparedCount)) return false;
    ::kill(pid, SIGKILL);
    return true;
}

// The kernel's list of this process's children ("pid pid ..."), where it keeps one: one read
// instead of a look at every process. -1 when there is no such list; otherwise how many were
// killed.
int killListedChildren(pid_t self, const pid_t* spared, int sparedCount) {
    char path[64] = "/proc/";
    char* end = appendNumber(path + 6, self);
    for (const char* part = "/task/"; *part != '\0'; ++part) *end++ = *part;
    end = appendNumber(end, self);
    for (const char* part = "/children"; *part != '\0'; ++part) *end++ = *part;
    *end = '\0';
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char text[4096];
    int killed = 0;
    pid_t pid = 0;
    bool inNumber = false;
    ssize_t got;
    while ((got = ::read(fd, text, sizeof text)) > 0 || (got < 0 && errno == EINTR)) {
        for (ssize_t i = 0; i < got; ++i) {
            if (text[i] >= '0' && text[i] <= '9') {
                pid = pid * 10 + (text[i] - '0');
                inNumber = true;
            } else if (inNumber) {
                killed += killUnlessSpared(pid, spared, sparedCount) ? 1 : 0;
                pid = 0;
                inNumber = false;
            }
        }
    }
    if (inNumber) killed += killUnlessSpared(pid, spared, sparedCount) ? 1 : 0;
    ::close(fd);
    return killed;
}

}  // namespace

int killChildren(const pid_t* spared, int sparedCount) {
    const pid_t self = ::getpid();
    if (const int killed = killListedChildren(self, spared, sparedCount); killed >= 0)
        return killed;
    const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0) return 0;
    alignas(dirent64) char buffer[8192];
    int killed = 0;
    while (true) {
        const long got = ::syscall(SYS_getdents64, proc, buffer, sizeof buffer);
        if (got <= 0) break;
        for (long at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            at += entry->d_reclen;
            const long pid = numberOf(entry->d_name);
            if (pid > 0 && parentOf(proc, entry->d_name) == self)
                killed += killUnlessSpared(static_cast<pid_t>(pid), spared, sparedCount) ? 1 : 0;
        }
    }
    ::close(proc);
    return killed;
}

namespace {

void noteReaped(pid_t who, int status, pid_t program, bool& programReaped) {
    if (who == program && !programReaped) {
        programReaped = true;
        report(reportExited, status);
    }
}

// Kills the program's group, then, level by level, every process below the guard (orphans come
// to the guard as their subreaper), reaping each, until none is left.
void endEverything(pid_t program, bool& programReaped) {
    if (!programReaped) ::kill(-program, SIGKILL);  // the group id is ours while unreaped
    for (long round = 0; round < maxEndRounds; ++round) {
        const int killed = killChildren(nullptr, 0);
        int status = 0;
        const pid_t who = ::waitpid(-1, &status, killed > 0 ? 0 : WNOHANG);
        if (who < 0 && errno == ECHILD) return;
        if (who > 0) noteReaped(who, status, program, programReaped);
        if (who == 0) {
            const timespec pause{0, 1'000'000};
            ::nanosleep(&pause, nullptr);
        }
    }
}

// The program has its streams; the guard lets go of its copies, or the launcher would never see
// the end of the program's output.
void releaseStreams() {
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int fd = 0; fd < 3; ++fd) {
        if (null >= 0)
            ::dup2(null, fd);
        else
            ::close(fd);
    }
    if (null >= 0) ::close(null);
}

// Lets go of the request socket once `guard` has left (its parent-death signal, SIGCHLD, ends the
// wait below): the requests in it then end with no start report, and their launchers start a new
// guard at once instead of waiting for this run.
void letGoOfADeadGuard(pid_t guard, bool& held) {
    if (held && ::getppid() != guard) {
        ::close(requestDescriptor);
        held = false;
    }
}

// Reports the program's end as it comes and sends SIGTERM to its group on the launcher's word,
// until the launcher lets go of this launch or is gone (true: something may be left below), or
// until nothing is left below the guard (false).
bool watch(pid_t program, bool& programReaped, pid_t guard) {
    sigset_t waitMask;
    sigemptyset(&waitMask);
    bool requestSocketHeld = true;
    while (true) {
        letGoOfADeadGuard(guard, requestSocketHeld);
        int status = 0;
        pid_t who;
        while ((who = ::waitpid(-1, &status, WNOHANG)) > 0)
            noteReaped(who, status, program, programReaped);
        // The program's orphans became the guard's children before it could be reaped, so no
        // child left means no process left below: the guard leaves without waiting for the word.
        if (who < 0 && errno == ECHILD && programReaped) return false;
        pollfd command{commandDescriptor, POLLIN, 0};
        if (::ppoll(&command, 1, nullptr, &waitMask) <= 0) continue;  // a child changed state
        char byte = 0;
        const ssize_t got = ::read(commandDescriptor, &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got == 1 && byte == commandTerminate) {
            if (!programReaped) ::kill(-program, SIGTERM);
            continue;
        }
        return true;  // end of file: the launcher has let go of this launch, or is gone
    }
}

}  // namespace

void becomeSubreaper() {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

namespace {

// The number in a small file of this process under /proc (a sign, then digits in `base`), or
// unreadableValue.
long procNumber(const char* path, int base) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return unreadableValue;
    char text[32];
    ssize_t got;
    while ((got = ::read(fd, text, sizeof text)) < 0 && errno == EINTR) {
    }
    ::close(fd);
    ssize_t at = 0;
    const bool negative = got > 0 && text[0] == '-';
    if (negative) ++at;
    long value = 0;
    int digits = 0;
    for (; at < got && digits < 16; ++at, ++digits) {
        const char c = text[at];
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                 : base;
        if (digit >= base) break;
        value = value * base + digit;
    }
    return digits == 0 ? unreadableValue : negative ? -value : value;
}

}  // namespace

Start startOf() {
    Start start;
    __builtin_memset(&start, 0, sizeof start);  // compared whole, padding too
    for (int resource = 0; resource < limitCount; ++resource)
        ::getrlimit(static_cast<__rlimit_resource>(resource), &start.limits[resource]);
    errno = 0;
    start.nice = ::getpriority(PRIO_PROCESS, 0);
    start.policy = ::sched_getscheduler(0);
    start.ioPriority = static_cast<int>(::syscall(SYS_ioprio_get, 1 /* IOPRIO_WHO_PROCESS */, 0));
    ::sched_getaffinity(0, sizeof start.cpus, &start.cpus);
    start.oomScoreAdjust = procNumber("/proc/self/oom_score_adj", 10);
    start.coredumpFilter = procNumber("/proc/self/coredump_filter", 16);
    return start;
}

bool sameStart(const Start& one, const Start& other) {
    return __builtin_memcmp(&one, &other, sizeof one) == 0;
}

bool runGuard(const Plan& plan, const Start& own, pid_t guard) {
    reportWithPidfds(reportTaken, 0);
    const pid_t program = startProgram(plan, own);
    ::close(folderDescriptor);  // holds no folder of the caller's past the start
    if (plan.confined) ::close(rulesetDescriptor);
    releaseStreams();
    if (program < 0) return program != refused;  // given up: nothing was started or changed
    bool programReaped = false;
    if (watch(program, programReaped, guard)) endEverything(program, programReaped);
    return true;
}

}  // namespace kovari::sys::guard
