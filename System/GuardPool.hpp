// GuardPool: the owner's one guard (the kovari-guard program, see System/Guard/ProcessGuard.cpp),
// started with posix_spawn at the first launch and again when it is gone, and the requests that
// start each program under it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "System/GuardProtocol.hpp"
#include "System/LauncherWaits.hpp"
#include "System/ProcessLauncher.hpp"
#include "System/UniqueFd.hpp"

namespace kovari::sys::launcher {

// One request: its record and bytes (folder, arguments, environment, each ending in a zero byte).
struct Request {
    guard::Request record{};
    std::string bytes;
};

// The request that starts `spec`, with the caller's umask and limits now. Throws E2BIG past the
// guard's limits, before anything is sent.
Request requestOf(const Spec& spec);

// The owner's one guard, started at the first launch and again when it is gone (killed, or this
// is a forked copy of the owner). Shared by every thread: mutex_ guards the rest.
class OwnersGuard {
public:
    static OwnersGuard& instance();

    // Which guard took a request (for replace), or why it was not sent.
    struct Sent {
        std::uint64_t generation = 0;
        Wait wait = Wait::ready;
    };

    // Sends the request with the run's descriptors (and its ruleset), waiting for room in the
    // request socket up to `until` or the stop of `wake`; throws std::system_error when no guard
    // can be had.
    Sent send(const Request& request, std::span<const int> fds, const std::string& program,
              Clock::time_point until, const StopWake* wake);

    // A request that `generation` took ended with no start report: the guard is gone or going
    // (or its run guard was killed or found changed), so the next request goes to a new guard.
    // One that did not answer in time (`kill`) is killed: it may be held stopped. Requests that
    // the same guard took end likewise, and do not replace the new one.
    void replace(std::uint64_t generation, bool kill);

    // Continues the run guards of the guard that took `generation`: a program may have stopped
    // its run guard before the start report (the way only after a start's wait ran out).
    void continueRunGuards(std::uint64_t generation);

    // A request that `generation` took was answered (a start report, or its end).
    void answered(std::uint64_t generation);

private:
    // One message: the record, the bytes unless they are in `bytes` (a memfd), the descriptors.
    // 0 or the send's error.
    int sendTo(const Request& request, std::span<const int> fds, int bytes);

    // Starts the guard in a process group of its own (a terminal's Ctrl-C is not for it) with the
    // null device at 0-2, the request socket and nothing else.
    void start(const std::string& program);

    // Whether the guard has exited: its pidfd is readable from the moment it has, also when it
    // was reaped elsewhere (SIGCHLD ignored, a reaping handler). Without pidfds, by waitpid.
    bool exited();

    // A guard of this process that has not left (a guard that was killed would leave its
    // requests to run guards that no guard looks after), noticed before a request is queued.
    bool running();

    void killGuard();

    // Lets go of the guard (one that is still there leaves at its socket's end) and reaps it now
    // or, if it has not left yet, at a later launch.
    void letGo();

    void reapLeaving();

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

}  // namespace kovari::sys::launcher
