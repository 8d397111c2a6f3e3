"""Types Hangul through ibus-hangul into the page's composer in a real WebKitGTK view and prints,
one JSON line per check, the composer's text and the number of questions sent.

Run by ime-check.sh inside Xvfb and a private D-Bus session. Argument: the page's address.
"""
import json
import subprocess
import sys

import gi

gi.require_version('Gtk', '3.0')
gi.require_version('WebKit2', '4.1')
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

REPORT = ("JSON.stringify({value: document.querySelector('.composer-input').value,"
          " turns: document.querySelectorAll('.turn').length})")

window = Gtk.Window(title='KOVARI-IME-CHECK')
window.set_default_size(1180, 800)
view = WebKit2.WebView()
window.add(view)
window.show_all()


def evaluate(code, label=None):
    def done(v, result):
        value = v.evaluate_javascript_finish(result).to_string()
        if label:
            print(json.dumps({'check': label, **json.loads(value)}), flush=True)
    view.evaluate_javascript(code, -1, None, None, None, done)


def keys(*names):
    # Not waited for: the main loop must keep running while ibus hands the keys to the view.
    subprocess.Popen(['xdotool', 'key', '--delay', '80', *names])


STEPS = [
    (3000, lambda: subprocess.Popen(['xdotool', 'search', '--name', 'KOVARI-IME-CHECK', 'windowfocus'])),
    (500, lambda: evaluate("document.querySelector('.composer-input').focus()")),
    (500, lambda: keys('Hangul')),
    (300, lambda: keys('d', 'k', 's', 's', 'u', 'd')),  # 안녕 on the two-set layout
    (1500, lambda: evaluate(REPORT, 'typed')),
    (100, lambda: keys('Return')),  # commits the last syllable
    (800, lambda: evaluate(REPORT, 'first-enter')),
    (100, lambda: keys('Return')),  # sends
    (800, lambda: evaluate(REPORT, 'second-enter')),
]


def run(i=0):
    if i == len(STEPS):
        GLib.timeout_add(300, Gtk.main_quit)
        return False
    delay, action = STEPS[i]

    def go():
        action()
        run(i + 1)
        return False
    GLib.timeout_add(delay, go)
    return False


view.connect('load-changed', lambda v, e: e == WebKit2.LoadEvent.FINISHED and run())
view.load_uri(sys.argv[1])
GLib.timeout_add(60000, Gtk.main_quit)
Gtk.main()
