// StopWait: the one cancellable wait of both programs, ended at once by a stop request.
#pragma once

#include <chrono>
#include <stop_token>

namespace kovari::sys {

// Waits `duration` on the steady clock; returns false at once when stop is requested (before or
// during the wait), true when the whole duration passed. A condition-variable wait that the stop
// request's callback wakes: no polling.
bool sleepFor(std::chrono::nanoseconds duration, const std::stop_token& stop);

}  // namespace kovari::sys
