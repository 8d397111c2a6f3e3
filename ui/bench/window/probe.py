# Drives one kovari-desktop window on the X display it is given and measures it: CPU of the web
# process and of the shell (from /proc), and keystroke echo time in the composer (an XTest key press,
# then the composer's pixels polled until the character shows). Run by window-bench.sh.
#   probe.py <kovari-desktop> <case> <mark file>
import ctypes
import math
import os
import subprocess
import sys
import tempfile
import time

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402

desktop, case, mark = sys.argv[1], sys.argv[2], sys.argv[3]
CPU_SECONDS = float(os.environ.get("BENCH_CPU_SECONDS", "10"))
KEY_TRIALS = int(os.environ.get("BENCH_KEY_TRIALS", "15"))
KEY_TIMEOUT = 90.0
REST_SECONDS = float(os.environ.get("BENCH_REST_SECONDS", "12"))
FLOOD_SECONDS = float(os.environ.get("BENCH_FLOOD_SECONDS", "30"))
TICKS = os.sysconf("SC_CLK_TCK")

x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
xtst = ctypes.cdll.LoadLibrary("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XFlush.argtypes = [ctypes.c_void_p]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
display = x11.XOpenDisplay(None)


def key(name):
    code = x11.XKeysymToKeycode(display, x11.XStringToKeysym(name.encode()))
    xtst.XTestFakeKeyEvent(display, code, 1, 0)
    xtst.XTestFakeKeyEvent(display, code, 0, 0)
    x11.XFlush(display)


def click(x, y):
    xtst.XTestFakeMotionEvent(display, -1, x, y, 0)
    xtst.XTestFakeButtonEvent(display, 1, 1, 0)
    xtst.XTestFakeButtonEvent(display, 1, 0, 0)
    x11.XFlush(display)


def point(x, y):
    xtst.XTestFakeMotionEvent(display, -1, x, y, 0)
    x11.XFlush(display)


# Where the pointer rests in the idle cases: over the chat, or beside the window (the screen is
# larger than the window, which sits at its top left). Without a window manager the keyboard focus
# follows the pointer, so outside the window has no focus.
POINTER = {"idle": (590, 300), "idle-outside": (1300, 850)}
INSIDE = POINTER["idle"]
# The pointer moving: how often it moves (a mouse reports about this often) and the box over the
# chat it sweeps (the window's header, the chat's examples and the composer), as a hand would.
MOTION_RATE = float(os.environ.get("BENCH_MOTION_RATE", "60"))
MOTION_BOX = tuple(int(v) for v in os.environ.get("BENCH_MOTION_BOX", "40,20,1100,760").split(","))


def sweep(seconds):
    # Moves the pointer for `seconds` along a figure that passes over the whole box, one step per
    # 1/MOTION_RATE s, in steps of a few pixels, as a hand moving a mouse does.
    x0, y0, x1, y1 = MOTION_BOX
    start = time.monotonic()
    step = 0
    while time.monotonic() - start < seconds:
        t = step / MOTION_RATE
        # A Lissajous figure: x turns every 4 s, y every 3 s.
        x = x0 + (x1 - x0) * (0.5 + 0.5 * math.sin(2 * math.pi * t / 4))
        y = y0 + (y1 - y0) * (0.5 + 0.5 * math.sin(2 * math.pi * t / 3))
        point(int(x), int(y))
        step += 1
        time.sleep(max(0.0, start + step / MOTION_RATE - time.monotonic()))


def grab(box):
    x, y, w, h = box
    pixbuf = Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), x, y, w, h)
    return pixbuf.get_pixels(), pixbuf.get_rowstride(), pixbuf.get_n_channels()


def changed(a, b, box):
    # Pixels that differ between two grabs of one box, with their bounding box.
    (pa, stride, n), (pb, _, _) = a, b
    if pa == pb:
        return 0, None
    count, x0, y0, x1, y1 = 0, 10**9, 10**9, -1, -1
    for y in range(box[3]):
        ra, rb = pa[y * stride:y * stride + box[2] * n], pb[y * stride:y * stride + box[2] * n]
        if ra == rb:
            continue
        for x in range(box[2]):
            if ra[x * n:x * n + 3] != rb[x * n:x * n + 3]:
                count += 1
                x0, y0, x1, y1 = min(x0, x), min(y0, y), max(x1, x), max(y1, y)
    return count, (x0, y0, x1, y1)


def wait_for(what, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if what():
            return True
        time.sleep(0.05)
    return False


def marks():
    try:
        return open(mark).read().split("\n")
    except OSError:
        return []


def children(pid):
    kids = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                stat = open("/proc/%s/stat" % entry).read()
            except OSError:
                continue
            parent = int(stat.rsplit(")", 1)[1].split()[1])
            kids.setdefault(parent, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        for k in kids.get(p, []):
            found.append(k)
            todo.append(k)
    return found


def comm(pid):
    try:
        return open("/proc/%d/comm" % pid).read().strip()
    except OSError:
        return ""


def cpu_ticks(pid, thread=False):
    # thread: the process's main thread alone (its tid is the pid), without Mesa's GL threads.
    path = "/proc/%d/task/%d/stat" % (pid, pid) if thread else "/proc/%d/stat" % pid
    fields = open(path).read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def thread_ticks(pids):
    # Every thread of the processes: (pid, thread name) -> ticks, for BENCH_THREADS.
    out = {}
    for pid in pids:
        try:
            tids = os.listdir("/proc/%d/task" % pid)
        except OSError:
            continue
        for tid in tids:
            try:
                stat = open("/proc/%d/task/%s/stat" % (pid, tid)).read()
            except OSError:
                continue
            name = stat[stat.index("(") + 1:stat.rindex(")")]
            fields = stat.rsplit(")", 1)[1].split()
            key = (pid, name)
            out[key] = out.get(key, 0) + int(fields[11]) + int(fields[12])
    return out


def cpu_share(pids, seconds, during=None):
    # The first pid's main thread too, as the last share. `during(seconds)`, when given, runs for
    # the measured time (on this thread) instead of a sleep. With BENCH_THREADS=1 the busiest
    # threads of both processes are printed too (what wakes).
    read = lambda: [cpu_ticks(p) for p in pids] + [cpu_ticks(pids[0], thread=True)]
    before = read()
    threads = thread_ticks(pids)
    start = time.monotonic()
    (during or time.sleep)(seconds)
    spent = time.monotonic() - start
    if os.environ.get("BENCH_THREADS") == "1":
        after = thread_ticks(pids)
        busy = sorted(((after[k] - threads.get(k, 0)) / TICKS / spent, k) for k in after)[::-1]
        print("%-10s threads: %s" % (case, ", ".join(
            "%s %s %.1f %%" % (("web", "shell", "X")[pids.index(k[0])], k[1], share * 100)
            for share, k in busy[:8] if share > 0)), flush=True)
    return [(now - b) / TICKS / spent for now, b in zip(read(), before)]


def key_echo(box, threshold):
    # Types "x" into the empty composer and times until it shows; BackSpace then restores it.
    times = []
    for _ in range(KEY_TRIALS):
        base = grab(box)
        start = time.monotonic()
        key("x")
        if not wait_for(lambda: changed(base, grab(box), box)[0] >= threshold, KEY_TIMEOUT):
            times.append(KEY_TIMEOUT)
            break
        times.append(time.monotonic() - start)
        key("BackSpace")
        wait_for(lambda: changed(base, grab(box), box)[0] < threshold, KEY_TIMEOUT)
        time.sleep(0.2)
    return sorted(times)


def rss_mb(pid):
    for line in open("/proc/%d/status" % pid):
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024
    return 0.0


def flood(window, web):
    # The Core writes flat out: the web process's and the shell's memory every 2 s, then how long
    # the window takes to close.
    samples = []
    start = time.monotonic()
    while time.monotonic() - start < FLOOD_SECONDS:
        samples.append((rss_mb(web), rss_mb(window.pid)))
        time.sleep(2)
    print("%-10s web process MB: %s" % (case, " ".join("%.0f" % w for w, _ in samples)), flush=True)
    print("%-10s shell MB:       %s" % (case, " ".join("%.0f" % s for _, s in samples)), flush=True)
    shot = os.environ.get("BENCH_FLOOD_SHOT")
    if shot:
        Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), 0, 0, 1180, 800).savev(shot, "png", [], [])
    closing = time.monotonic()
    window.terminate()
    window.wait(timeout=120)
    print("%-10s closed in %.1f s" % (case, time.monotonic() - closing), flush=True)


def main():
    # A file of its own per run, so runs side by side keep their logs apart.
    fd, log = tempfile.mkstemp(prefix="kovari-window-bench-%s-" % case, suffix=".log")
    print("%-10s log: %s" % (case, log), flush=True)
    out = os.fdopen(fd, "w")
    window = subprocess.Popen([desktop], stdout=out, stderr=out)
    try:
        run(window)
    finally:
        window.terminate()
        window.wait(timeout=120)


def run(window):
    if not wait_for(lambda: "op tools" in marks(), 120):
        sys.exit("%s: the engine did not start (no tools request)" % case)
    web = [p for p in children(window.pid) if comm(p).startswith("WebKitWebProces")]
    if not web:
        sys.exit("%s: no web process found" % case)
    point(*INSIDE)  # the window has the keyboard focus
    time.sleep(2)  # the chat settles after the engine's ready
    # The composer: the pixels that change when a key is typed into the focused, empty composer.
    band = (0, 560, 1180, 240)
    base = grab(band)
    key("x")
    wait_for(lambda: changed(base, grab(band), band)[0] > 60, 30)
    time.sleep(0.5)
    count, (x0, y0, x1, y1) = changed(base, grab(band), band)
    key("BackSpace")
    box = (band[0] + x0, band[1] + y0, x1 - x0 + 1, y1 - y0 + 1)
    threshold = max(30, count // 3)
    wait_for(lambda: changed(base, grab(band), band)[0] < threshold, 30)
    time.sleep(0.5)

    during = None
    if case in POINTER:
        point(*POINTER[case])
        time.sleep(REST_SECONDS)  # at rest: no key or click for longer than the caret blinks
    elif case == "pointer":
        point(*INSIDE)
        time.sleep(REST_SECONDS)  # as at rest, then the pointer moves for the measured time
        during = sweep
        shot = os.environ.get("BENCH_SHOT")
        if shot:
            Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), 0, 0, 1180, 800).savev(shot, "png", [], [])
    else:
        key("q")
        time.sleep(0.3)
        key("Return")
        if not wait_for(lambda: "stream" in marks(), 30):
            sys.exit("%s: the question was not asked" % case)
        if case == "flood":
            flood(window, web[0])
            return
        time.sleep(5)  # the answer so far is drawn; the steady stream runs
    # The X server: with-xvfb.sh starts it beside this probe (the pointer's cost is partly its).
    xserver = [p for p in children(os.getppid()) if comm(p) == "Xvfb"][:1]
    web_cpu, shell_cpu, *x_cpu, main_cpu = cpu_share([web[0], window.pid] + xserver, CPU_SECONDS,
                                                     during)
    point(*INSIDE)  # the keys go to the window
    time.sleep(0.5)
    times = key_echo(box, threshold)
    median = times[len(times) // 2]
    print("%-10s web process %5.1f %% of a core (main thread %4.1f %%), shell %4.1f %%, X server %s; key echo "
          "median %.3f s, max %.3f s (%d keys)" % (case, web_cpu * 100, main_cpu * 100, shell_cpu * 100,
                                                  "%4.1f %%" % (x_cpu[0] * 100) if x_cpu else "?", median,
                                                  times[-1], len(times)), flush=True)


main()
