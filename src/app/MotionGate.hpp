// MotionGate: the window's pointer motion on its way to the page, paced by MotionThrottle
// (lib/PointerMotion.hpp).
#pragma once

#include <gtk/gtk.h>

#include "lib/PointerMotion.hpp"

namespace kovari::shell {

// GTK's event handler, in front of gtk_main_do_event, holds motions that come too soon and delivers
// the latest when it is due. Any other event first delivers a held motion, so events keep their
// order. Main thread only.
class MotionGate {
public:
    // Installs the process's gate as GTK's event handler, once, after GTK has
    // started; it stays for as long as the process runs.
    static void install();

private:
    MotionGate() = default;

    MotionThrottle throttle_;
    GdkEvent* held_ = nullptr;
    guint timer_ = 0;

    void stop_timer();
    void deliver_held();
    static gboolean on_due(gpointer data);
    static void on_event(GdkEvent* event, gpointer data);
};

}  // namespace kovari::shell
