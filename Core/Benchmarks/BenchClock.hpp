// Elapsed time for the benchmarks that time parts of an iteration by hand, the median of their
// figures and the machine's load beside them.
#pragma once

#include <algorithm>
#include <chrono>
#include <fstream>
#include <vector>

namespace kovari::bench {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The middle value (the upper of the two middle ones); 0 for none.
inline double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The one-minute load average now.
inline double loadAverage() {
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

}  // namespace kovari::bench
