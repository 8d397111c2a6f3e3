// Cooperative cancellation: the Cancelled exception and stop-token helpers.
//
// Long work takes a std::stop_token and checks it at its cancellation points; a cancelled operation
// throws Cancelled, which callers tell apart from real failures.
#pragma once

#include <exception>
#include <stop_token>

#include "System/StopWait.hpp"

namespace kovari {

class Cancelled : public std::exception {
public:
    const char* what() const noexcept override;
};

// Throws Cancelled when stop has been requested.
void throwIfCancelled(const std::stop_token& stop);

}  // namespace kovari
