// LauncherWaits: the launcher's waits, each bounded by a time and a stop request that a poll
// sees, and the launch error they throw.
#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <stop_token>
#include <string>
#include <utility>

#include "System/ProcessLauncher.hpp"
#include "System/UniqueFd.hpp"

namespace kovari::sys::launcher {

// Throws std::system_error with `error` and the program's path.
[[noreturn]] void throwError(int error, const std::string& program);

// What is left until `until`, in whole milliseconds rounded up, within what poll takes.
int millisecondsUntil(Clock::time_point until);

// How long a poll waits at most where a stop request cannot wake it.
inline constexpr int unwakablePollMs = 50;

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

enum class Wait { ready, timedOut, stopped };

// Waits until `fd` has one of `events` (or has ended), `until` has come or `wake` (may be null)
// says stop.
Wait waitFor(int fd, short events, Clock::time_point until, const StopWake* wake);

}  // namespace kovari::sys::launcher
