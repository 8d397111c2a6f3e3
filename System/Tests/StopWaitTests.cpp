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

// A wait that no stop ends runs out its duration and says so, with a token that could be stopped
// (and is, after the wait) as with one that never can.
TEST(StopWait, AWaitWithoutAStopRunsItsDuration) {
    std::stop_source later;
    EXPECT_TRUE(sleepFor(20ms, later.get_token()));
    later.request_stop();
    EXPECT_TRUE(sleepFor(20ms, {}));
    EXPECT_TRUE(sleepFor(0ns, {}));
}

}  // namespace
}  // namespace kovari::sys
