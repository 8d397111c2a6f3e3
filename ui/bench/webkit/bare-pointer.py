#!/usr/bin/python3
# A bare WebKitGTK view (a blank page, none of the app's CSS or JS, drawn without compositing as the
# window draws) with the pointer moving over it: what WebKit and GTK themselves cost per motion, to
# tell from the app's page and shell. XTest motions along the window benchmark's figure at the given
# rate for the measured seconds; reports the web process's CPU and this process's main thread (the
# UI side: GDK reading the motions and WebKit's UI process handling them).
#   ../../../scripts/with-xvfb.sh -s "-screen 0 1400x900x24" /usr/bin/python3 bare-pointer.py RATE [SECONDS]
#   RATE: motions a second (0: the pointer rests)
import ctypes
import math
import os
import sys
import threading
import time

import gi

gi.require_version('Gtk', '3.0')
gi.require_version('WebKit2', '4.1')
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402
from webprocess import ticks, web_processes  # noqa: E402

TICKS = os.sysconf('SC_CLK_TCK')
SETTLE_SECONDS = 4  # the page loaded and drawn before the clock starts
rate = float(sys.argv[1])
seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 10.0

x11 = ctypes.cdll.LoadLibrary('libX11.so.6')
xtst = ctypes.cdll.LoadLibrary('libXtst.so.6')
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XFlush.argtypes = [ctypes.c_void_p]
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
display = x11.XOpenDisplay(None)


def main_thread_ticks():
    pid = os.getpid()
    fields = open(f'/proc/{pid}/task/{pid}/stat').read().rsplit(')', 1)[1].split()
    return int(fields[11]) + int(fields[12])


def measure():
    time.sleep(SETTLE_SECONDS)
    web = web_processes()
    web_before, ui_before, start = sum(ticks(p) for p in web), main_thread_ticks(), time.monotonic()
    step = 0
    while time.monotonic() - start < seconds:
        if rate <= 0:
            time.sleep(0.1)
            continue
        t = step / rate
        # The window benchmark's figure: x turns every 4 s, y every 3 s.
        x = 40 + 1060 * (0.5 + 0.5 * math.sin(2 * math.pi * t / 4))
        y = 20 + 740 * (0.5 + 0.5 * math.sin(2 * math.pi * t / 3))
        xtst.XTestFakeMotionEvent(display, -1, int(x), int(y), 0)
        x11.XFlush(display)
        step += 1
        time.sleep(max(0.0, start + step / rate - time.monotonic()))
    elapsed = time.monotonic() - start
    web_cpu = (sum(ticks(p) for p in web) - web_before) / TICKS / elapsed
    ui_cpu = (main_thread_ticks() - ui_before) / TICKS / elapsed
    print(f'{rate:g} motions/s: web process {100 * web_cpu:.1f} %, UI main thread {100 * ui_cpu:.1f} %', flush=True)
    GLib.idle_add(Gtk.main_quit)


window = Gtk.Window()
window.set_default_size(1180, 800)
view = WebKit2.WebView()
view.get_settings().set_hardware_acceleration_policy(WebKit2.HardwareAccelerationPolicy.NEVER)
window.add(view)
window.show_all()
view.load_html("<html><body style='margin:0;height:100vh;background:#222'></body></html>", 'file:///')
threading.Thread(target=measure, daemon=True).start()
Gtk.main()
