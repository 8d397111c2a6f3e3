// The cancellable wait: a stop ends it at once (from another thread, or before it starts).
#include <gtest/gtest.h>

#include <thread>

#include "System/StopWait.hpp"

namespace kovari::sys {
namespace {

using namespace std::chrono_literals;

TEST(StopWait, AStopEndsAnHoursWait) {
    std::stop_source stop;
    // The stop comes from another thread while the wait runs (or just before: the same outcome);
    // only the stop can end a wait of an hour within the test's time limit.
    std::jthread stopper([&] { stop.request_stop(); });
    EXPECT_FALSE(sleepFor(1h, stop.get_token()));
    EXPECT_FALSE(sleepFor(0ns, stop.get_token()));  // stopped before it starts
}

TEST(StopWait, AWaitWithoutAStopRunsItsDuration) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(sleepFor(20ms, {}));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
    EXPECT_TRUE(sleepFor(0ns, {}));
}

}  // namespace
}  // namespace kovari::sys
