"""Opens the page in a real WebKitGTK view (under Xvfb, started by the caller), runs one check script
in it and prints its result as one JSON line. The check is the body of an async function that waits
on conditions itself and returns what it saw.

    page_check.py <page address> <width>x<height> <check script> [<script run before the page's own>]

The view is set up as the desktop window sets it (damage-only compositing, a caret that does not
blink). A check that has not answered within RUN_LIMIT_MS ends the run with a message on stderr.
"""
import json
import os
import sys

import gi

gi.require_version('Gtk', '3.0')
gi.require_version('WebKit2', '4.1')
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(__file__), '..', '..', 'bench', 'webkit'))
from webprocess import composite_damage_only  # noqa: E402

RUN_LIMIT_MS = 100000  # only catches a hang: many times what a busy machine takes

url, size, check_file = sys.argv[1:4]
before_page = open(sys.argv[4]).read() if len(sys.argv) > 4 else None
width, height = (int(n) for n in size.split('x'))
check = open(check_file).read()

settings = Gtk.Settings.get_default()
settings.set_property('gtk-cursor-blink-time', GLib.MAXINT32)
window = Gtk.Window(title='KOVARI-PAGE-CHECK')
window.set_default_size(width, height)
content = WebKit2.UserContentManager()
if before_page:
    content.add_script(WebKit2.UserScript(before_page, WebKit2.UserContentInjectedFrames.TOP_FRAME,
                                          WebKit2.UserScriptInjectionTime.START, None, None))
view = WebKit2.WebView(user_content_manager=content)
composite_damage_only(view)
window.add(view)
window.show_all()
status = {'code': 1}


def fail(message):
    print(message, file=sys.stderr, flush=True)
    Gtk.main_quit()


def answered(v, result):
    try:
        value = v.call_async_javascript_function_finish(result)
    except GLib.Error as e:
        fail(f'the check failed: {e.message}')
        return
    print(value.to_json(0), flush=True)
    status['code'] = 0
    Gtk.main_quit()


def loaded(v, event):
    if event == WebKit2.LoadEvent.FINISHED and not status.get('started'):
        status['started'] = True
        v.call_async_javascript_function(check, -1, None, None, None, None, answered)


view.connect('load-changed', loaded)
view.load_uri(url)
GLib.timeout_add(RUN_LIMIT_MS, lambda: fail('the check did not finish in time') and False)
Gtk.main()
sys.exit(status['code'])
