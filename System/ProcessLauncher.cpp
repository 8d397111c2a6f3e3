// The launcher's owner side: starting a program's guard (the kovari-guard program, see
// System/Guard/ProcessGuard.cpp) with posix_spawn, talking to it, and the captured run that
// ToolRunner uses.
//
// The guard is a program of its own rather than a fork of the Core: posix_spawn copies nothing of
// the Core's memory (a fork's page-table copy and faults grow with the Core's heap), and no code
// of the Core runs between fork and exec in a threaded process.
#include "System/ProcessLauncher.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <stop_token>
#include <system_error>
#include <utility>

#include "System/GuardProtocol.hpp"
#include "System/UniqueFd.hpp"

extern char** environ;

namespace kovari::ProcessLauncher {
namespace {

using guard::Report;

using sys::UniqueFd;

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

bool runnable(const std::filesystem::path& path) {
    return !path.empty() && ::access(path.c_str(), X_OK) == 0;
}

// The guard program: beside the running program (as installed), else where this build made it
// (tests and programs run from the build folder), else $KOVARI_GUARD. Empty when none is there.
std::string locateGuard() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error && runnable(self.parent_path() / guard::programName))
        return (self.parent_path() / guard::programName).string();
#ifdef KOVARI_GUARD_BUILD_PATH
    if (runnable(KOVARI_GUARD_BUILD_PATH)) return KOVARI_GUARD_BUILD_PATH;
#endif
    const char* named = std::getenv("KOVARI_GUARD");
    if (named != nullptr && runnable(named)) return named;
    return {};
}

const std::string& guardProgram() {
    static const std::string path = locateGuard();
    return path;
}

// The descriptors the guard gets at 0-4, each moved above 4 first where it lies below, so that
// placing one in the child never overwrites another before it is placed.
class GuardStreams {
public:
    explicit GuardStreams(const int (&wanted)[guard::firstFreeDescriptor]) {
        for (int i = 0; i < guard::firstFreeDescriptor; ++i) {
            fds_[i] = wanted[i];
            if (wanted[i] >= guard::firstFreeDescriptor) continue;
            moved_[i] = UniqueFd(::fcntl(wanted[i], F_DUPFD_CLOEXEC, guard::firstFreeDescriptor));
            if (!moved_[i]) throwError(errno, guard::programName);
            fds_[i] = moved_[i].get();
        }
    }
    int operator[](int i) const { return fds_[i]; }

private:
    int fds_[guard::firstFreeDescriptor] = {};
    UniqueFd moved_[guard::firstFreeDescriptor];
};

// Starts the guard in a process group of its own (a terminal's Ctrl-C is not for it) with the
// descriptors at 0-4 and nothing else; returns its pid.
pid_t spawnGuard(const GuardStreams& streams, std::vector<std::string>& arguments,
                 char* const* envp, const std::string& program) {
    const std::string& guardPath = guardProgram();
    if (guardPath.empty()) throwError(ENOENT, guard::programName);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int i = 0; i < guard::firstFreeDescriptor; ++i)
        posix_spawn_file_actions_adddup2(&actions, streams[i], i);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    arguments.front() = guardPath;
    const std::vector<char*> argv = pointers(arguments);
    pid_t pid = -1;
    const int result = ::posix_spawn(&pid, guardPath.c_str(), &actions, &attributes, argv.data(),
                                     envp != nullptr ? envp : environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (result != 0) throwError(result, program);
    return pid;
}

}  // namespace

Process::Process(const Spec& spec) {
    if (spec.argv.empty()) throwError(EINVAL, "");
    const std::string& program = spec.argv.front();
    // The guard's own name, the launcher's pid, the folder, then the program's argv.
    std::vector<std::string> arguments{guard::programName, std::to_string(::getpid()),
                                       spec.folder.string()};
    arguments.insert(arguments.end(), spec.argv.begin(), spec.argv.end());
    std::vector<std::string> entries = spec.environment.value_or(std::vector<std::string>());
    const std::vector<char*> envp = pointers(entries);

    UniqueFd nullDevice(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!nullDevice) throwError(errno, program);
    int commands[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, commands) != 0)
        throwError(errno, program);
    UniqueFd commandOurs(commands[0]), commandGuard(commands[1]);
    int reports[2];
    if (::pipe2(reports, O_CLOEXEC) != 0) throwError(errno, program);
    UniqueFd reportOurs(reports[0]), reportGuard(reports[1]);

    const int wanted[guard::firstFreeDescriptor] = {
        spec.input >= 0 ? spec.input : nullDevice.get(),
        spec.output >= 0 ? spec.output : nullDevice.get(),
        spec.error >= 0 ? spec.error : nullDevice.get(), commandGuard.get(), reportGuard.get()};
    const pid_t guard = spawnGuard(GuardStreams(wanted), arguments,
                                   spec.environment ? envp.data() : nullptr, program);
    commandGuard.reset();
    reportGuard.reset();

    Report first{0, 0};
    ssize_t got;
    while ((got = ::read(reportOurs.get(), &first, sizeof first)) < 0 && errno == EINTR) {
    }
    if (got != static_cast<ssize_t>(sizeof first) || first.kind != guard::reportStarted) {
        commandOurs.reset();  // a guard that still runs ends at this end of file
        reap(guard);
        throwError(got == static_cast<ssize_t>(sizeof first) && first.kind == guard::reportFailed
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
            if (report.kind == guard::reportExited) {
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

// Makes a descriptor readable when `stop` is requested, so that a poll sees the request at once.
class StopWake {
public:
    explicit StopWake(std::stop_token stop)
        : stop_(stop),
          fd_(stop.stop_possible() ? ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1),
          callback_(std::move(stop), Notify{fd_.get()}) {}

    bool stopped() const { return stop_.stop_requested(); }
    // -1 when no stop can come, or no descriptor could be had (then polls wait in short steps).
    int fd() const { return fd_.get(); }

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

// How long a poll waits at most where a stop request cannot wake it.
constexpr int unwakablePollMs = 50;

// Reads both streams (and watches the program while it runs) until `done` holds, `until` has come
// or stop is requested; the streams are read all the time so the program never blocks on a full
// pipe.
template <class Done>
void pump(Stream (&streams)[2], Process& process, const StopWake& wake, Clock::time_point until,
          Done done) {
    while (!done() && !wake.stopped()) {
        int left = millisecondsUntil(until);
        if (left == 0) return;
        pollfd ready[4];
        nfds_t count = 0;
        for (Stream& stream : streams)
            if (stream.open()) ready[count++] = {stream.fd(), POLLIN, 0};
        if (!process.hasExited()) ready[count++] = {process.reportDescriptor(), POLLIN, 0};
        if (count == 0) return;
        if (wake.fd() >= 0)
            ready[count++] = {wake.fd(), POLLIN, 0};
        else
            left = std::min(left, unwakablePollMs);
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
    Process process(spec);
    outWrite.reset();
    errWrite.reset();

    const StopWake wake(std::move(stop));
    Stream streams[2] = {Stream(std::move(outRead), cap), Stream(std::move(errRead), cap)};
    auto closed = [&] { return !streams[0].open() && !streams[1].open(); };
    auto exited = [&] { return process.hasExited(); };
    pump(streams, process, wake, deadline, exited);
    // A program that has exited gets a moment for what it left behind to let go of its pipes, not
    // the rest of its time limit.
    pump(streams, process, wake, std::min(deadline, Clock::now() + leftoverGrace), closed);
    if (wake.stopped()) {
        process.end();  // the whole group and everything below it, at once
        return cancelledRun();
    }
    if (!process.hasExited()) {
        process.terminate();
        pump(streams, process, wake, Clock::now() + terminateGrace, exited);
        process.end();
        if (wake.stopped()) return cancelledRun();
        pump(streams, process, wake, Clock::now() + drainWait, closed);
        return {true, -1, {}, {}};
    }
    // Whatever the program left behind (also a grandchild still holding a pipe) ends here.
    process.end();
    pump(streams, process, wake, Clock::now() + drainWait, closed);
    return {false, process.status(), streams[0].data(), streams[1].data()};
}

}  // namespace kovari::ProcessLauncher
