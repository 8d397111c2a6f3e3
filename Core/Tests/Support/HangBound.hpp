// The bound for a test that must only catch a hang. The work it bounds ends in well under a second
// even on a busy machine; this is many times that. Tests never measure speed: kovari-bench does.
#pragma once

#include <chrono>

namespace kovari::testing {

inline constexpr std::chrono::seconds kHangBound{60};

}  // namespace kovari::testing
