#include "KovariKit/Cancel.hpp"

#include <condition_variable>
#include <mutex>

namespace kovari {

const char* Cancelled::what() const noexcept {
    return "취소했어요";
}

void throwIfCancelled(const std::stop_token& stop) {
    if (stop.stop_requested()) throw Cancelled();
}

bool sleepFor(std::chrono::nanoseconds duration, const std::stop_token& stop) {
    if (stop.stop_requested()) return false;
    if (duration <= std::chrono::nanoseconds::zero()) return true;
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    const auto deadline = std::chrono::steady_clock::now() + duration;
    // Nothing notifies `wake`: only the stop request or the deadline ends the wait.
    wake.wait_until(lock, stop, deadline, [] { return false; });
    return !stop.stop_requested();
}

}  // namespace kovari
