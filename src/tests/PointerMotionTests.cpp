// Which pointer motions reach the page at once and which wait for the interval.
#include <gtest/gtest.h>

#include "lib/PointerMotion.hpp"

namespace kovari::shell {
namespace {

using std::chrono::milliseconds;

// Guards the moving pointer that cost a third of a core: every motion (sixty a second) went to the
// page. Now one per interval does, the latest of the rest when the interval ends; a held button's
// motions all go through.
TEST(MotionThrottle, OneMotionPerIntervalUnlessAButtonIsHeld) {
    struct Case {
        int atMs;
        bool buttonHeld;
        bool passes;
    };
    const Case cases[] = {
        {0, false, true},    // the first motion
        {16, false, false},  // held: within the interval
        {33, false, false},  // held: the latest replaces it
        {50, true, true},    // a button held: at once, and the interval starts again
        {60, false, false},  // held
        {150, false, true},  // an interval after the last delivered one
        {400, false, true},  // after a pause
        {410, true, true},   // dragging: every motion
        {420, true, true},
    };
    MotionThrottle throttle;
    const auto start = MotionThrottle::Clock::time_point{} + std::chrono::hours(1);
    for (const auto& c : cases) {
        EXPECT_EQ(throttle.pass(start + milliseconds(c.atMs), c.buttonHeld), c.passes) << c.atMs;
    }
    // A motion held at 430 is due an interval after the last delivered (420); once delivered then,
    // the next interval counts from there.
    EXPECT_FALSE(throttle.pass(start + milliseconds(430), false));
    EXPECT_EQ(throttle.due(), start + milliseconds(520));
    throttle.delivered(start + milliseconds(520));
    EXPECT_FALSE(throttle.pass(start + milliseconds(600), false));
    EXPECT_TRUE(throttle.pass(start + milliseconds(620), false));
}

}  // namespace
}  // namespace kovari::shell
