// PointerMotion: how often the pointer's motion reaches the page. Each motion costs the page a hit
// test and a rendering update, and the window's tooltip machinery a query, in two processes and the
// display server; a moving hand sends about sixty a second, far more than hover and the cursor's
// shape need. Motions closer together than the interval are held, the latest kept, and the latest
// is delivered when the interval has passed, so the page always ends where the pointer is.
#pragma once

#include <chrono>
#include <optional>

namespace kovari::shell {

// One window's pointer. Main thread only.
class MotionThrottle {
public:
    using Clock = std::chrono::steady_clock;
    // At most one motion in this long reaches the page while no button is held: hover colours and
    // the cursor's shape follow within it, and the cost of a moving pointer is cut to a fraction.
    static constexpr std::chrono::milliseconds interval{100};

    // A motion at `now`. True: deliver it now (any held one is superseded). False: hold it as the
    // latest and deliver it at `due()`. With a button held (a selection, a drag) every motion
    // goes through: those follow the pointer exactly.
    bool pass(Clock::time_point now, bool buttonHeld) {
        if (buttonHeld || !last_ || now - *last_ >= interval) {
            last_ = now;
            return true;
        }
        return false;
    }
    // When a held motion is due: an interval after the last delivered one.
    Clock::time_point due() const { return last_.value_or(Clock::time_point{}) + interval; }
    // A held motion was delivered at `now`.
    void delivered(Clock::time_point now) { last_ = now; }

private:
    std::optional<Clock::time_point> last_;
};

}  // namespace kovari::shell
