#include "System/StopWait.hpp"

#include <condition_variable>
#include <mutex>

namespace kovari::sys {

bool sleepFor(std::chrono::nanoseconds duration, const std::stop_token& stop) {
    if (stop.stop_requested()) return false;
    if (duration <= std::chrono::nanoseconds::zero()) return true;
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    const auto deadline = std::chrono::steady_clock::now() + duration;
    // Nothing else notifies `wake`: the wait registers a stop_callback that does, so only the stop
    // request or the deadline ends it.
    wake.wait_until(lock, stop, deadline, [] { return false; });
    return !stop.stop_requested();
}

}  // namespace kovari::sys
