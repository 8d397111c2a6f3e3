// Elapsed time for the benchmarks that time parts of an iteration by hand.
#pragma once

#include <chrono>

namespace kovari::bench {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace kovari::bench
