// The window's pointer motion on its way to the page: GTK's event handler and the X11 filter.
#include "app/MotionGate.hpp"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <utility>

#ifdef GDK_WINDOWING_X11
#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>
#endif

namespace kovari::shell {

namespace {

#ifdef GDK_WINDOWING_X11
// The X server's XInput extension as GDK's X11 backend uses it (its device manager's opcode, asked
// of GDK rather than of Xlib, which the program does not link); -1 when the display is not X11 or
// GDK does not say.
int xinput_opcode() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return -1;
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat == nullptr ? nullptr : gdk_seat_get_pointer(seat);
    if (pointer == nullptr) return -1;
    GObject* manager = nullptr;
    g_object_get(pointer, "device-manager", &manager, nullptr);
    if (manager == nullptr) return -1;
    int opcode = -1;
    GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(manager), "opcode");
    if (spec != nullptr && spec->value_type == G_TYPE_INT)
        g_object_get(manager, "opcode", &opcode, nullptr);
    g_object_unref(manager);
    return opcode > 0 ? opcode : -1;
}

// The native window a window's events come to: GTK 3 gives a web view a window of its own inside
// the toplevel's X window, not an X window of its own.
GdkWindow* native_of(GdkWindow* window) {
    while (window != nullptr && !gdk_window_has_native(window))
        window = gdk_window_get_parent(window);
    return window;
}

// A point in one window's coordinates.
struct WindowPoint {
    GdkWindow* window;
    double x;
    double y;
};

// The window GDK gives a motion at (x, y) of `native`, and the point in its coordinates: level by
// level the topmost shown child holding the point. Input shapes are not looked at; a window with
// one is never found where GDK would find another, only passed over for a window below it, and
// then the motion goes to GDK.
WindowPoint window_at(GdkWindow* native, double x, double y) {
    WindowPoint at{native, x, y};
    for (GList* child = gdk_window_peek_children(at.window); child != nullptr;) {
        auto* window = static_cast<GdkWindow*>(child->data);
        int wx = 0, wy = 0;
        gdk_window_get_position(window, &wx, &wy);
        if (gdk_window_is_visible(window) && at.x >= wx && at.y >= wy &&
            at.x < wx + gdk_window_get_width(window) && at.y < wy + gdk_window_get_height(window)) {
            at = {window, at.x - wx, at.y - wy};
            child = gdk_window_peek_children(window);
        } else {
            child = child->next;
        }
    }
    return at;
}

// A web view's own window: the only windows whose held motions the filter moves, as they have no
// input shape and no windows of their own inside.
bool is_web_view_window(GdkWindow* window) {
    gpointer owner = nullptr;
    gdk_window_get_user_data(window, &owner);
    return owner != nullptr && WEBKIT_IS_WEB_VIEW(owner) &&
           gtk_widget_get_window(GTK_WIDGET(owner)) == window;
}

// A motion's position is also among its axes, for a device that has them (GDK's X and Y axes hold
// the window's coordinates unless the device maps itself onto the window); those move with it.
// `count` is the length of the event's axes, as when it was copied. False (nothing moved) for a
// device mapped onto the window, where GDK works its axes out, or one whose axes have changed
// since: the motion goes to GDK.
bool move_position_axes(GdkEvent* event, int count, double x, double y) {
    GdkDevice* device = gdk_event_get_device(event);
    if (event->motion.axes == nullptr || device == nullptr) return true;
    if (gdk_device_get_n_axes(device) != count || gdk_device_get_mode(device) == GDK_MODE_WINDOW)
        return false;
    for (int i = 0; i < count; ++i) {
        const GdkAxisUse use = gdk_device_get_axis_use(device, i);
        if (use == GDK_AXIS_X) event->motion.axes[i] = x;
        if (use == GDK_AXIS_Y) event->motion.axes[i] = y;
    }
    return true;
}

int device_id(GdkDevice* device) {
    return device == nullptr ? -1 : gdk_x11_device_get_id(device);
}
#endif

}  // namespace

void MotionGate::install() {
    static MotionGate* const gate = [] {
        auto* made = new MotionGate();
        gdk_event_handler_set(&MotionGate::on_event, made, nullptr);
#ifdef GDK_WINDOWING_X11
        made->xinputOpcode_ = xinput_opcode();
        if (made->xinputOpcode_ >= 0) gdk_window_add_filter(nullptr, &MotionGate::on_x_event, made);
#endif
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
    GdkEvent* event = std::exchange(held_, nullptr);
    gtk_main_do_event(event);
    gdk_event_free(event);
}

gboolean MotionGate::on_due(gpointer data) {
    auto* gate = static_cast<MotionGate*>(data);
    gate->timer_ = 0;
    gate->throttle_.delivered(MotionThrottle::Clock::now());
    gate->deliver_held();
    return G_SOURCE_REMOVE;
}

void MotionGate::on_event(GdkEvent* event, gpointer data) {
    auto* gate = static_cast<MotionGate*>(data);
    if (event->type != GDK_MOTION_NOTIFY) {
        gate->deliver_held();
        gtk_main_do_event(event);
        return;
    }
    constexpr guint buttons = GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK |
                              GDK_BUTTON4_MASK | GDK_BUTTON5_MASK;
    const auto now = MotionThrottle::Clock::now();
    if (!gate->throttle_.pass(now, (event->motion.state & buttons) != 0)) {
        if (gate->held_ != nullptr) gdk_event_free(gate->held_);
        gate->held_ = gdk_event_copy(event);
        GdkDevice* device = gdk_event_get_device(event);
        gate->heldAxes_ = device == nullptr ? 0 : gdk_device_get_n_axes(device);
        if (gate->timer_ == 0) {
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

// While a motion is held, a motion that would only replace it is dropped here, before GDK decodes
// it (XInput 2), queues it and runs a frame clock cycle to hand it on: for a moving pointer that
// was most of what the shell's main thread spent on each motion it then held. The held motion takes
// its position and time, so what is delivered when due is where the pointer is. Only a motion GDK
// would make into the held one's kind goes: the same pointer, over the same web view's window (so
// no window is entered or left), with no button, the same modifiers and nothing but the position
// moved. Anything else goes on to GDK, which first delivers the held motion as before.
GdkFilterReturn MotionGate::on_x_event(GdkXEvent* raw, GdkEvent*, gpointer data) {
#ifdef GDK_WINDOWING_X11
    auto* gate = static_cast<MotionGate*>(data);
    if (gate->held_ == nullptr || gate->timer_ == 0) return GDK_FILTER_CONTINUE;
    const auto* xevent = static_cast<const XEvent*>(raw);
    if (xevent->type != GenericEvent || xevent->xcookie.extension != gate->xinputOpcode_ ||
        xevent->xcookie.evtype != XI_Motion || xevent->xcookie.data == nullptr)
        return GDK_FILTER_CONTINUE;
    const auto& motion = *static_cast<const XIDeviceEvent*>(xevent->xcookie.data);
    GdkEventMotion& held = gate->held_->motion;
    if (held.is_hint || (motion.flags & XIPointerEmulated) != 0 ||
        device_id(gdk_event_get_device(gate->held_)) != motion.deviceid ||
        device_id(gdk_event_get_source_device(gate->held_)) != motion.sourceid)
        return GDK_FILTER_CONTINUE;
    for (int i = 0; i < motion.buttons.mask_len; ++i) {
        if (motion.buttons.mask[i] != 0) return GDK_FILTER_CONTINUE;
    }
    // Only the two axes of the position (valuators 0 and 1) may have moved.
    for (int i = 0; i < motion.valuators.mask_len; ++i) {
        if ((motion.valuators.mask[i] & (i == 0 ? ~0x03 : 0xff)) != 0) return GDK_FILTER_CONTINUE;
    }
    // GDK's state: the X modifiers in its low byte, the keyboard group from bit 13.
    const auto mods = static_cast<guint>(motion.mods.effective) & 0xffu;
    const auto group = static_cast<guint>(motion.group.effective) & 0x3u;
    if ((held.state & 0xffu) != mods || ((held.state >> 13) & 0x3u) != group)
        return GDK_FILTER_CONTINUE;
    if (held.window == nullptr || !is_web_view_window(held.window)) return GDK_FILTER_CONTINUE;
    GdkWindow* const native = native_of(held.window);
    if (native == nullptr || !GDK_IS_X11_WINDOW(native) || GDK_WINDOW_XID(native) != motion.event)
        return GDK_FILTER_CONTINUE;
    const double scale = std::max(gdk_window_get_scale_factor(native), 1);
    const WindowPoint at = window_at(native, motion.event_x / scale, motion.event_y / scale);
    if (at.window != held.window) return GDK_FILTER_CONTINUE;
    if (!move_position_axes(gate->held_, gate->heldAxes_, at.x, at.y)) return GDK_FILTER_CONTINUE;
    held.x = at.x;
    held.y = at.y;
    held.x_root = motion.root_x / scale;
    held.y_root = motion.root_y / scale;
    held.time = static_cast<guint32>(motion.time);
    return GDK_FILTER_REMOVE;
#else
    (void)raw;
    (void)data;
    return GDK_FILTER_CONTINUE;
#endif
}

}  // namespace kovari::shell
