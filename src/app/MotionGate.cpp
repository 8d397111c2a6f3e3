// The window's pointer motion on its way to the page: GTK's event handler.
#include "app/MotionGate.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

namespace kovari::shell {

// The static local makes the gate once, so later calls change nothing. It is never freed, because
// GDK keeps the pointer as handler data.
void MotionGate::install() {
    static MotionGate* const gate = [] {
        auto* made = new MotionGate();
        gdk_event_handler_set(&MotionGate::on_event, made, nullptr);
        return made;
    }();
    (void)gate;
}

void MotionGate::stop_timer() {
    if (timer_ != 0) g_source_remove(timer_);
    timer_ = 0;
}

void MotionGate::deliver_held() {
    stop_timer();
    if (held_ == nullptr) return;
    // Emptied before dispatch: a handler that runs a nested main loop can re-enter on_event, which
    // must not deliver or free this event again.
    GdkEvent* event = std::exchange(held_, nullptr);
    gtk_main_do_event(event);
    gdk_event_free(event);
}

gboolean MotionGate::on_due(gpointer data) {
    auto* gate = static_cast<MotionGate*>(data);
    // Returning G_SOURCE_REMOVE ends this source, so the id is cleared first to keep stop_timer
    // from removing it too.
    gate->timer_ = 0;
    gate->throttle_.delivered(MotionThrottle::Clock::now());
    gate->deliver_held();
    return G_SOURCE_REMOVE;
}

void MotionGate::on_event(GdkEvent* event, gpointer data) {
    auto* gate = static_cast<MotionGate*>(data);
    if (event->type != GDK_MOTION_NOTIFY) {
        // The held motion goes first, so a click or key press never overtakes the movement before
        // it.
        gate->deliver_held();
        gtk_main_do_event(event);
        return;
    }
    constexpr guint buttons = GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK |
                              GDK_BUTTON4_MASK | GDK_BUTTON5_MASK;
    const auto now = MotionThrottle::Clock::now();
    if (!gate->throttle_.pass(now, (event->motion.state & buttons) != 0)) {
        if (gate->held_ != nullptr) gdk_event_free(gate->held_);
        // GDK's event is only lent for this call, hence the copy; just the newest motion is kept.
        gate->held_ = gdk_event_copy(event);
        // A running timer is not pushed back, so steady motion cannot postpone delivery.
        if (gate->timer_ == 0) {
            // Rounded up so the timer is not set short: 3.2 ms left becomes 4, and a past due time
            // becomes 0.
            const auto wait =
                std::chrono::ceil<std::chrono::milliseconds>(gate->throttle_.due() - now);
            gate->timer_ = g_timeout_add(static_cast<guint>(std::max<long>(wait.count(), 0)),
                                         &MotionGate::on_due, gate);
        }
        return;
    }
    // This motion goes now: one held before it is older, and is dropped.
    gate->stop_timer();
    if (gate->held_ != nullptr) gdk_event_free(std::exchange(gate->held_, nullptr));
    gtk_main_do_event(event);
}

}  // namespace kovari::shell
