// The launcher: a guard process per program (subreaper, own process group, parent-death signal
// for the program, ends everything when the Core lets go or is gone), and the captured run that
// ToolRunner uses.
//
// The guard is forked from a threaded process and never calls exec, so everything it does after
// fork is async-signal-safe: raw system calls, no allocation, no locks. What it needs is prepared
// before the fork.
#include "System/ProcessLauncher.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <system_error>
#include <utility>

extern char** environ;

namespace kovari::ProcessLauncher {
namespace {

// What the guard reports on its report pipe: whole 8-byte records, each written at once.
enum : std::int32_t { reportStarted = 1, reportFailed = 2, reportExited = 3 };
struct Report {
    std::int32_t kind;
    std::int32_t value;  // the program's pid, the launch error, or the wait status
};

// What the Core sends on its command socket; its end of file means "end everything".
constexpr char commandTerminate = 'T';

// The guard's descriptors after it has arranged them: the program's three streams at 0-2.
constexpr int guardCommands = 3;
constexpr int guardReports = 4;
// A bound on the kill-and-reap rounds of the guard, only against a process that keeps forking
// faster than it is killed; every round kills the processes below the guard one level deeper.
constexpr long maxEndRounds = 1'000'000;
// Private anonymous mappings at least this large are given up by the guard once the program runs;
// smaller ones (the loader's and the C library's own data) are kept.
constexpr unsigned long releasedMappingBytes = 1ul << 20;

struct GuardPlan {
    const char* program;
    char* const* argv;
    char* const* envp;   // nullptr: the Core's environment
    const char* folder;  // nullptr: the Core's folder
    int input, output, error, commands, reports;
    pid_t core;
};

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

// The program's streams to 0-2, the two pipes to 3-4 (closed for the program at exec), and every
// other descriptor of the Core closed, so that no pipe or lock of the Core stays open here.
bool arrangeDescriptors(const GuardPlan& plan) {
    const int wanted[5] = {plan.input, plan.output, plan.error, plan.commands, plan.reports};
    int moved[5];
    for (int i = 0; i < 5; ++i) {
        moved[i] = ::fcntl(wanted[i], F_DUPFD, 5);
        if (moved[i] < 0) return false;
    }
    for (int i = 0; i < 5; ++i) {
        if (::dup2(moved[i], i) < 0) return false;
    }
    closeFrom(5);
    ::fcntl(guardCommands, F_SETFD, FD_CLOEXEC);
    ::fcntl(guardReports, F_SETFD, FD_CLOEXEC);
    return true;
}

// Default dispositions and an empty mask, as a freshly started program expects.
void resetSignals() {
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    for (int number = 1; number < NSIG; ++number) ::sigaction(number, &standard, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

void noteChild(int) {}

// The guard ignores what a terminal or a stray kill sends, so it can always clean up; SIGCHLD is
// blocked except inside ppoll, where it interrupts the wait.
void guardSignals() {
    resetSignals();
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (int number : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU})
        ::sigaction(number, &ignore, nullptr);
    struct sigaction child {};
    child.sa_handler = noteChild;
    sigemptyset(&child.sa_mask);
    ::sigaction(SIGCHLD, &child, nullptr);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGCHLD);
    ::sigprocmask(SIG_SETMASK, &blocked, nullptr);
}

[[noreturn]] void programMain(const GuardPlan& plan, pid_t guard, int execError) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != guard) ::_exit(127);
    resetSignals();
    if (plan.folder == nullptr || ::chdir(plan.folder) == 0)
        ::execve(plan.program, plan.argv, plan.envp != nullptr ? plan.envp : environ);
    const int error = errno;
    [[maybe_unused]] auto written = ::write(execError, &error, sizeof error);
    ::_exit(127);
}

// Starts the program and reports its pid, or its launch error and leaves.
pid_t startProgram(const GuardPlan& plan) {
    int execPipe[2];
    if (::pipe2(execPipe, O_CLOEXEC) != 0) {
        writeReport(guardReports, reportFailed, errno);
        ::_exit(127);
    }
    const pid_t guard = ::getpid();
    const pid_t program = ::vfork();  // shares the guard's memory until exec: no copy
    if (program == 0) programMain(plan, guard, execPipe[1]);
    const int forkError = errno;
    ::close(execPipe[1]);
    if (program < 0) {
        writeReport(guardReports, reportFailed, forkError);
        ::_exit(127);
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
        writeReport(guardReports, reportFailed, execError);
        ::_exit(127);
    }
    writeReport(guardReports, reportStarted, program);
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

bool isPidName(const char* name) {
    if (*name == '\0') return false;
    for (; *name != '\0'; ++name)
        if (*name < '0' || *name > '9') return false;
    return true;
}

pid_t pidOf(const char* name) {
    pid_t pid = 0;
    for (; *name != '\0'; ++name) pid = pid * 10 + (*name - '0');
    return pid;
}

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

// The kernel's list of the guard's children ("pid pid ..."), where it keeps one: one read instead
// of a look at every process. -1 when there is no such list; otherwise how many were killed.
int killListedChildren(pid_t self) {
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
                ::kill(pid, SIGKILL);
                ++killed;
                pid = 0;
                inNumber = false;
            }
        }
    }
    if (inNumber) {
        ::kill(pid, SIGKILL);
        ++killed;
    }
    ::close(fd);
    return killed;
}

// SIGKILL to every child of the guard (a child's pid stays its own until the guard reaps it);
// returns how many there were.
int killChildren(pid_t self) {
    if (const int killed = killListedChildren(self); killed >= 0) return killed;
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
            if (isPidName(entry->d_name) && parentOf(proc, entry->d_name) == self) {
                ::kill(pidOf(entry->d_name), SIGKILL);
                ++killed;
            }
        }
    }
    ::close(proc);
    return killed;
}

void noteReaped(pid_t who, int status, pid_t program, bool& programReaped) {
    if (who == program && !programReaped) {
        programReaped = true;
        writeReport(guardReports, reportExited, status);
    }
}

// Kills the program's group, then, level by level, every process below the guard (orphans come
// to the guard as their subreaper), reaping each, until none is left.
void endEverything(pid_t program, bool& programReaped) {
    if (!programReaped) ::kill(-program, SIGKILL);  // the group id is ours while unreaped
    const pid_t self = ::getpid();
    for (long round = 0; round < maxEndRounds; ++round) {
        const int killed = killChildren(self);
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

// Parses a hexadecimal number at `text`; moves past it.
unsigned long parseHex(const char*& text, const char* end) {
    unsigned long value = 0;
    for (; text < end; ++text) {
        const char c = *text;
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) break;
        value = value * 16 + static_cast<unsigned long>(digit);
    }
    return value;
}

// One line of /proc/self/maps: "start-end perms offset dev inode   [path]". Gives up the guard's
// copy of a large private anonymous mapping (the Core's heap as it was at the fork, other threads'
// stacks), so that the guard, which may live as long as a server, does not keep the Core's old
// pages alive. What the guard itself runs on (its stack, its thread's data) is kept.
void releaseMapping(const char* line, const char* end, std::uintptr_t stack,
                    std::uintptr_t thread) {
    const char* at = line;
    const unsigned long start = parseHex(at, end);
    if (at >= end || *at != '-') return;
    ++at;
    const unsigned long stop = parseHex(at, end);
    if (end - at < 5 || at[1] != 'r' || at[2] != 'w' || at[4] != 'p') return;
    int fields = 0;  // perms, offset, dev, inode
    const char* inode = nullptr;
    for (; at < end && fields < 4; ++fields) {
        while (at < end && *at == ' ') ++at;
        if (fields == 3) inode = at;
        while (at < end && *at != ' ') ++at;
    }
    if (inode == nullptr || *inode != '0' || (inode + 1 < end && inode[1] != ' ')) return;
    while (at < end && *at == ' ') ++at;
    const bool heap = end - at >= 6 && at[0] == '[' && at[1] == 'h' && at[5] == ']';
    if (at != end && !heap) return;  // named: a file, the stack, the vdso
    if (stop - start < releasedMappingBytes) return;
    if ((stack >= start && stack < stop) || (thread >= start && thread < stop)) return;
    ::madvise(reinterpret_cast<void*>(start), stop - start, MADV_DONTNEED);
}

// A variable of the thread's own data, which lies beside the thread's control block.
thread_local char threadMarker;

void releaseCoreMemory() {
    const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char here = 0;
    const auto stack = reinterpret_cast<std::uintptr_t>(&here);
    const auto thread = reinterpret_cast<std::uintptr_t>(&threadMarker);
    char text[8192];
    std::size_t kept = 0;
    ssize_t got;
    while ((got = ::read(fd, text + kept, sizeof text - kept)) > 0) {
        const char* begin = text;
        const char* end = text + kept + got;
        for (const char* at = begin; at < end; ++at) {
            if (*at != '\n') continue;
            releaseMapping(begin, at, stack, thread);
            begin = at + 1;
        }
        kept = static_cast<std::size_t>(end - begin);
        if (kept == sizeof text) kept = 0;  // a line longer than the buffer: skip it
        for (std::size_t i = 0; i < kept; ++i) text[i] = begin[i];
    }
    ::close(fd);
}

[[noreturn]] void guardMain(const GuardPlan& plan) {
    if (!arrangeDescriptors(plan)) ::_exit(127);
    ::setpgid(0, 0);  // away from the Core's group: a terminal's Ctrl-C is not for the guard
    guardSignals();
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    if (::getppid() != plan.core) ::_exit(127);  // the Core is already gone: start nothing
    const pid_t program = startProgram(plan);
    // The program has its streams; the guard lets go of its copies (0 is the null device), or the
    // Core would never see the end of the program's output.
    ::dup2(STDIN_FILENO, STDOUT_FILENO);
    ::dup2(STDIN_FILENO, STDERR_FILENO);
    releaseCoreMemory();
    bool programReaped = false;
    sigset_t waitMask;
    sigemptyset(&waitMask);
    while (true) {
        int status = 0;
        pid_t who;
        while ((who = ::waitpid(-1, &status, WNOHANG)) > 0)
            noteReaped(who, status, program, programReaped);
        pollfd command{guardCommands, POLLIN, 0};
        if (::ppoll(&command, 1, nullptr, &waitMask) <= 0) continue;  // a child changed state
        char byte = 0;
        const ssize_t got = ::read(guardCommands, &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got == 1 && byte == commandTerminate) {
            if (!programReaped) ::kill(-program, SIGTERM);
            continue;
        }
        break;  // end of file: the Core has let go of this launch, or is gone
    }
    endEverything(program, programReaped);
    ::_exit(0);
}

// An owned file descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

[[noreturn]] void throwError(int error, const std::string& program) {
    throw std::system_error(error, std::generic_category(), program);
}

void reap(pid_t pid) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

int millisecondsUntil(Clock::time_point until) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

}  // namespace

Process::Process(const Spec& spec) {
    if (spec.argv.empty()) throwError(EINVAL, "");
    const std::string& program = spec.argv.front();
    std::vector<std::string> arguments = spec.argv;
    std::vector<std::string> entries = spec.environment.value_or(std::vector<std::string>());
    const std::vector<char*> argv = pointers(arguments);
    const std::vector<char*> envp = pointers(entries);
    const std::string folder = spec.folder.string();

    Fd nullDevice(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (nullDevice.get() < 0) throwError(errno, program);
    int commands[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, commands) != 0)
        throwError(errno, program);
    Fd commandOurs(commands[0]), commandGuard(commands[1]);
    int reports[2];
    if (::pipe2(reports, O_CLOEXEC) != 0) throwError(errno, program);
    Fd reportOurs(reports[0]), reportGuard(reports[1]);

    const GuardPlan plan{program.c_str(),
                         argv.data(),
                         spec.environment ? envp.data() : nullptr,
                         folder.empty() ? nullptr : folder.c_str(),
                         nullDevice.get(),
                         spec.output >= 0 ? spec.output : nullDevice.get(),
                         spec.error >= 0 ? spec.error : nullDevice.get(),
                         commandGuard.get(),
                         reportGuard.get(),
                         ::getpid()};
    const pid_t guard = ::fork();
    if (guard == 0) guardMain(plan);
    if (guard < 0) throwError(errno, program);
    commandGuard.reset();
    reportGuard.reset();

    Report first{0, 0};
    ssize_t got;
    while ((got = ::read(reportOurs.get(), &first, sizeof first)) < 0 && errno == EINTR) {
    }
    if (got != static_cast<ssize_t>(sizeof first) || first.kind != reportStarted) {
        commandOurs.reset();  // a guard that still runs ends at this end of file
        reap(guard);
        throwError(got == static_cast<ssize_t>(sizeof first) && first.kind == reportFailed
                       ? first.value
                       : EAGAIN,
                   program);
    }
    guard_ = guard;
    pid_ = first.value;
    commands_ = commandOurs.release();
    reports_ = reportOurs.release();
    ::fcntl(reports_, F_SETFL, O_NONBLOCK);
}

Process::~Process() {
    end();
}

void Process::readReports(bool wait) {
    while (reports_ >= 0) {
        Report report{0, 0};
        const ssize_t got = ::read(reports_, &report, sizeof report);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == EAGAIN && wait) {
            pollfd ready{reports_, POLLIN, 0};
            ::poll(&ready, 1, -1);
            continue;
        }
        if (got == static_cast<ssize_t>(sizeof report)) {
            if (report.kind == reportExited) {
                exited_ = true;
                status_ = report.value;
            }
            continue;
        }
        if (got == 0) exited_ = true;  // the guard is gone, and with it everything it started
        return;
    }
}

bool Process::hasExited() {
    if (!exited_) readReports(false);
    return exited_;
}

bool Process::waitExit(Clock::time_point until) {
    while (!hasExited()) {
        const int left = millisecondsUntil(until);
        if (left == 0) return false;
        pollfd ready{reports_, POLLIN, 0};
        ::poll(&ready, 1, left);
    }
    return true;
}

void Process::terminate() {
    if (hasExited() || commands_ < 0) return;
    const char byte = commandTerminate;
    while (::send(commands_, &byte, 1, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

void Process::end() {
    if (ended_) return;
    ended_ = true;
    ::close(std::exchange(commands_, -1));
    reap(guard_);
    // The guard has reported the program's end before leaving (if it was learnt at all).
    readReports(false);
    exited_ = true;
    ::close(std::exchange(reports_, -1));
}

namespace {

// One captured stream: its pipe, and the head and a ring of the tail once `cap` is passed.
class Stream {
public:
    Stream(Fd fd, std::size_t cap) : fd_(std::move(fd)), half_(cap / 2) {}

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

    Fd fd_;
    std::size_t half_;
    std::string head_;
    std::string tail_;
    std::size_t total_ = 0;
};

// Reads both streams (and watches the program while it runs) until `done` holds or `until` has
// come; the streams are read all the time so the program never blocks on a full pipe.
template <class Done>
void pump(Stream (&streams)[2], Process& process, Clock::time_point until, Done done) {
    while (!done()) {
        const int left = millisecondsUntil(until);
        if (left == 0) return;
        pollfd ready[3];
        nfds_t count = 0;
        for (Stream& stream : streams)
            if (stream.open()) ready[count++] = {stream.fd(), POLLIN, 0};
        if (!process.hasExited()) ready[count++] = {process.reportDescriptor(), POLLIN, 0};
        if (count == 0) return;
        if (::poll(ready, count, left) <= 0) continue;
        for (Stream& stream : streams)
            for (nfds_t i = 0; i < count; ++i)
                if (ready[i].fd == stream.fd() && stream.open() && ready[i].revents != 0)
                    stream.read();
    }
}

}  // namespace

Captured capture(Spec spec, Clock::duration timeLimit, std::size_t cap) {
    const auto deadline = Clock::now() + timeLimit;
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throwError(errno, spec.argv.front());
    Fd outRead(out[0]), outWrite(out[1]);
    if (::pipe2(err, O_CLOEXEC) != 0) throwError(errno, spec.argv.front());
    Fd errRead(err[0]), errWrite(err[1]);
    spec.output = outWrite.get();
    spec.error = errWrite.get();
    Process process(spec);
    outWrite.reset();
    errWrite.reset();

    Stream streams[2] = {Stream(std::move(outRead), cap), Stream(std::move(errRead), cap)};
    auto closed = [&] { return !streams[0].open() && !streams[1].open(); };
    pump(streams, process, deadline, [&] { return process.hasExited() && closed(); });
    if (!process.hasExited()) {
        process.terminate();
        pump(streams, process, Clock::now() + terminateGrace, [&] { return process.hasExited(); });
        process.end();
        pump(streams, process, Clock::now() + drainWait, closed);
        return {true, -1, {}, {}};
    }
    // Whatever the program left behind (also a grandchild still holding a pipe) ends here.
    process.end();
    pump(streams, process, Clock::now() + drainWait, closed);
    return {false, process.status(), streams[0].data(), streams[1].data()};
}

}  // namespace kovari::ProcessLauncher
