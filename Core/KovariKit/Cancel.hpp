// Cooperative cancellation: the Cancelled exception and stop-token helpers.
//
// Long work takes a std::stop_token and checks it at its cancellation points; a cancelled operation
// throws Cancelled, which callers tell apart from real failures.
#pragma once

#include <chrono>
#include <exception>
#include <stop_token>

namespace kovari {

class Cancelled : public std::exception {
public:
    const char* what() const noexcept override;
};

// Throws Cancelled when stop has been requested.
void throwIfCancelled(const std::stop_token& stop);

// Waits `duration` on the steady clock; returns false at once when stop is requested (before or
// during the wait), true when the whole duration passed.
bool sleepFor(std::chrono::nanoseconds duration, const std::stop_token& stop);

}  // namespace kovari
