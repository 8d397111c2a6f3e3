// The launcher's bounded waits.
#include "System/LauncherWaits.hpp"

#include <poll.h>

#include <algorithm>
#include <climits>
#include <system_error>

namespace kovari::sys::launcher {

[[noreturn]] void throwError(int error, const std::string& program) {
    throw std::system_error(error, std::generic_category(), program);
}

int millisecondsUntil(Clock::time_point until) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    // A deadline already past gives 0, so poll returns at once; rounding up makes 0.2 ms left
    // count as 1, so waits do not spin through the last fraction.
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

Wait waitFor(int fd, short events, Clock::time_point until, const StopWake* wake) {
    while (true) {
        if (wake != nullptr && wake->stopped()) return Wait::stopped;
        int left = millisecondsUntil(until);
        pollfd ready[2] = {{fd, events, 0}, {wake != nullptr ? wake->fd() : -1, POLLIN, 0}};
        if (wake != nullptr && wake->needsSteps()) left = std::min(left, unwakablePollMs);
        const int got = ::poll(ready, ready[1].fd >= 0 ? 2 : 1, left);
        // Readiness of `fd` wins over a stop arriving with it; a wake alone goes round to the
        // check at the top.
        if (got > 0 && ready[0].revents != 0) return Wait::ready;
        // An interrupted poll or a short step that ran out before `until` waits again.
        if (got <= 0 && Clock::now() >= until) return Wait::timedOut;
    }
}

}  // namespace kovari::sys::launcher
