// ProcessLauncher: the one way both programs start a child (the Core's verification tools and
// llama-servers, the shell's Core), such that nothing the child starts outlives the call or the
// program that started it (the owner).
//
// Each owner has one guard: a small program of its own (kovari-guard, started with posix_spawn at
// the first launch, so nothing of the owner's memory is copied) that keeps run guards (forks of
// itself) to take each program's request, the program's descriptors passed over a Unix socket. The
// run guard starts the program in a process group of its own, makes itself the subreaper of
// everything below it (so a grandchild that calls setsid or double-forks is still found), reports
// the program's start and end, and, when told to or when the owner is gone (the run's command
// socket reaches end of file, which also happens after kill -9), kills every process below it,
// reaps them all and leaves. The program itself gets SIGKILL as its parent-death signal, so it
// cannot outlive its run guard either, and the guard is the subreaper of the run guards, so what a
// killed run guard leaves (setsid daemons too) comes to the guard, which kills it. The guards carry
// their own name, so killing the owner by name (killall, pkill) leaves them to clean up. A guard
// that has died is noticed before a request is sent to it (its pidfd), and a request that ends with
// no start report and was never claimed is sent again to a new guard. When the owner is gone, the
// guard continues its run guards, gives them a moment to end their runs, then kills what is left.
//
// Every wait of the launcher is bounded, by its limit, its stop or the owner's end: a start by
// startWait (and by a captured run's time limit and stop), the end of a run by endWait. A guard
// that does not report a start in time is killed and replaced, and the request is sent again only
// when it was taken back unstarted: a program is started at most once per launch. A run guard that
// claimed the start is continued and waited for up to the run's limit or stop (another startWait
// without a limit); when that is given up, or the run guard vanished, it is killed and the launch
// fails. A run guard that does not end its run in time (a program stopped it, or something traces
// it) is continued, and killed when that does not help: its program dies with it, and what is left
// below it comes to the guard.
//
// Every program has the same start: the caller's working folder, umask and resource limits as of
// the launch, default signal dispositions and an empty mask, and the guard's nice, scheduling
// policy, CPU affinity, I/O priority, oom_score_adj and coredump_filter. A run guard checks what it
// passes on right before each start, so one that a program changed from outside (prlimit, renice,
// a write to /proc/<pid>/…, also while it waited for a request) starts nothing and is not used
// again: the launch goes to a new guard.
//
// Chosen over a cgroup (not open to an unprivileged desktop process everywhere) and over the owner
// as subreaper alone (which cannot act once the owner itself is killed).
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace kovari::sys::launcher {

using Clock = std::chrono::steady_clock;

// How long one try at a start waits for the guard's start report before the request is taken back
// and the guard killed and replaced, and how many tries a start gets; far above what a loaded
// machine needs (a fork and an exec).
inline constexpr Clock::duration startWait = std::chrono::seconds(10);
// The launch error when the run guard that claimed a start vanished before it reported it (killed,
// the OOM killer's case): the program may have begun, so it is not started again.
inline constexpr int runGuardLost = EOWNERDEAD;

struct Spec {
    std::vector<std::string> argv;  // argv[0] is the program's path; must not be empty
    // The working folder (a relative one from the caller's); empty keeps the caller's.
    std::filesystem::path folder;
    // "NAME=value" entries; none passes the caller's own environment.
    std::optional<std::vector<std::string>> environment;
    int input = -1;   // descriptor for standard input; -1 is the null device
    int output = -1;  // descriptor for standard output; -1 is the null device
    int error = -1;   // descriptor for standard error; -1 is the null device
    // A Landlock ruleset (System/Landlock.hpp) that binds the program from its exec on, and
    // everything it starts; -1: none. A ruleset that the kernel refuses fails the launch.
    int ruleset = -1;
    // How long one try at the start waits (see startWait); tests shorten it.
    Clock::duration startWait = launcher::startWait;
};

struct Captured;
class StopWake;  // a stop request that a poll sees (LauncherWaits.hpp)

// One started program and its guard. Used by one thread at a time.
class Process {
public:
    // Starts the program with the spec's streams. Throws std::system_error with
    // the launch error (program missing or not executable, folder missing, no process left, the
    // guard program missing; EAGAIN when no guard reported the start in maxStartAttempts tries;
    // runGuardLost when the run guard that claimed the start vanished; ETIMEDOUT when a claimed
    // start was not reported within two startWaits, its run guard continued meanwhile and then
    // killed).
    explicit Process(const Spec& spec);
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    // Ends everything (see end).
    ~Process();

    pid_t pid() const { return pid_; }
    // True once the program has exited, also in the moment before its guard has reported it (where
    // the kernel has pidfds); never waits.
    bool hasExited();
    // Waits until the program has exited or `until` has come; true when it has exited.
    bool waitExit(Clock::time_point until);
    // The program's wait status once it has exited (-1 when it was never learnt). Waits up to
    // exitReportWait for the guard's report when the program has just exited.
    int status();
    // SIGTERM to the program's process group, while the program runs.
    void terminate();
    // Kills the program and every process below it (SIGKILL, however they detached), reaps them
    // and waits (up to endWait) for the guard. Afterwards no process of this launch is left; only
    // of a run guard that had to be killed, the guard ends what is left a moment later.
    // Idempotent.
    void end();
    // The graceful end: SIGTERM to the program's group, up to `grace` for the program to exit,
    // then end().
    void stop(Clock::duration grace);
    // Readable whenever the guard has something to report; for callers that poll.
    int reportDescriptor() const { return reports_; }
    // Readable once the program has exited, also while its guard is held stopped; -1 where the
    // kernel has no pidfds. For callers that poll.
    int exitDescriptor() const { return pidfd_; }

private:
    friend Captured capture(Spec spec, Clock::duration timeLimit, std::size_t cap,
                            std::stop_token stop);
    // A start reported by `until`, else std::system_error ETIMEDOUT; ECANCELED once `wake` (may be
    // null) says stop.
    Process(const Spec& spec, Clock::time_point until, const StopWake* wake);
    // end, waiting for the run guard up to `until` or the stop of `wake`.
    void endBy(Clock::time_point until, const StopWake* wake);
    // Reads reports until the run guard has left (true), `until` has come or `wake` says stop.
    bool readReports(Clock::time_point until, const StopWake* wake = nullptr);
    bool programEnded() const;
    void signalRunGuard(int signal) const;

    pid_t pid_ = -1;
    int commands_ = -1;  // our end of the run's command socket
    int reports_ = -1;   // our end of the run's report socket
    int pidfd_ = -1;     // the program's pidfd, -1 where the kernel has none
    int runGuard_ = -1;  // the run guard's pidfd, -1 where the kernel has none
    bool exited_ = false;
    bool reported_ = false;  // the end report (or the guard's end) was read
    bool ended_ = false;
    int status_ = -1;
};

// A run with both output streams captured, a time limit and a stop token.
struct Captured {
    bool timedOut = false;
    int status = -1;  // the wait status when neither timed out nor cancelled
    std::string output;
    std::string error;
    bool cancelled = false;  // stop was requested: everything was killed at once, nothing kept
};

// How long a program gets between SIGTERM and SIGKILL at its time limit, how long what a program
// left behind may still hold its pipes once it has exited, and how long the pipes are still
// drained after everything was killed.
inline constexpr auto terminateGrace = std::chrono::seconds(2);
inline constexpr auto leftoverGrace = std::chrono::seconds(1);
inline constexpr auto drainWait = std::chrono::seconds(2);
// How long status() waits for the report of a program that has exited; the guard sends it at
// once, so only a stopped guard makes this wait.
inline constexpr auto exitReportWait = std::chrono::seconds(10);
inline constexpr int maxStartAttempts = 3;
// How long the end of a run waits for the run guard to kill and reap everything below it before
// the run guard itself is killed, and then for the run guard's end.
inline constexpr auto endWait = std::chrono::seconds(10);
inline constexpr auto killWait = std::chrono::seconds(2);

// Runs `spec` (its output and error are replaced by pipes) until the program has exited and both
// pipes are at their end, or the time limit has passed. At the limit the program's group gets
// SIGTERM, after terminateGrace everything is killed, and what was read is dropped. When the
// program has exited but something it started still holds a pipe leftoverGrace later (or at the
// limit, if that comes first), everything is killed and what was read is kept. No process of the
// run is left afterwards, and no pipe is read past the limit plus terminateGrace plus drainWait.
// Past `cap` bytes per stream the first and the last cap/2 bytes are kept with a note between
// them. When `stop` is requested the program's group and everything below it is killed at once
// and the run is cancelled (its run guard gets killWait to reap them, not endWait); a run whose
// stop was requested before it began starts nothing.
// A start that is not reported within the time limit is a time-out too, and so is a run whose
// status never came (its run guard had to be killed). Throws std::system_error as Process does.
[[nodiscard]] Captured capture(Spec spec, Clock::duration timeLimit, std::size_t cap,
                               std::stop_token stop = {});

}  // namespace kovari::sys::launcher
