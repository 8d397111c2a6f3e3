"""Types Hangul through ibus-hangul into the page's composer in a real WebKitGTK view and prints,
one JSON line per check, the composer's text and the number of questions sent.

Run by ime-check.sh inside Xvfb and a private D-Bus session, with the Hangul engine already active
and in Hangul mode. Argument: the page's address.

Each step waits for a condition (polled), never for a fixed time, so a busy machine only makes it
slower. A condition not met within CONDITION_LIMIT_MS ends the run with a message on stderr.
"""
import json
import subprocess
import sys

import gi

gi.require_version('Gtk', '3.0')
gi.require_version('WebKit2', '4.1')
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

TITLE = 'KOVARI-IME-CHECK'
POLL_MS = 50
CONDITION_LIMIT_MS = 30000  # only catches a hang: many times what a busy machine takes
RUN_LIMIT_MS = 90000

# Counts Enter key releases seen by the page, so the check knows when an Enter has been handled, and
# keeps the order of key and composition events for the message when a wait gives up.
WATCH_ENTER = ("window.__enterUps = 0; window.__events = [];"
               " for (const type of ['keydown', 'keyup', 'compositionend']) document.addEventListener(type,"
               " (e) => { window.__events.push([type, e.key, e.isComposing, Math.round(performance.now())]);"
               " if (type === 'keyup' && e.key === 'Enter') window.__enterUps++; }, true); true")
EVENTS = 'JSON.stringify(window.__events || [])'
REPORT = ("JSON.stringify({value: document.querySelector('.composer-input').value,"
          " turns: document.querySelectorAll('.turn').length})")
# The page can send (its engine reported ready: the send button's tooltip says so) and the composer has
# the focus. Typing earlier would leave the sending Enter with nothing to do.
READY = ("(() => { const c = document.querySelector('.composer-input');"
         " const send = document.querySelector('.composer-send');"
         " if (c && document.activeElement !== c) c.focus();"
         " return !!send && send.dataset.tip === '보내기' && document.activeElement === c && document.hasFocus(); })()")
ENTER_UPS = 'window.__enterUps'
# Two frames after it runs, whatever the last key's handlers started is on the page.
FRAMES = ("window.__framed = false;"
          " requestAnimationFrame(() => requestAnimationFrame(() => { window.__framed = true; })); true")
FRAMED = 'window.__framed'

window = Gtk.Window(title=TITLE)
window.set_default_size(1180, 800)
view = WebKit2.WebView()
window.add(view)
window.show_all()


def fail(message):
    print(message, file=sys.stderr, flush=True)
    Gtk.main_quit()


def evaluate(code, then):
    def done(v, result):
        try:
            value = v.evaluate_javascript_finish(result)
        except GLib.Error as e:
            fail(f'script failed: {code}: {e.message}')
            return
        then(json.loads(value.to_json(0)))
    view.evaluate_javascript(code, -1, None, None, None, done)


def give_window_focus():
    # No window manager under Xvfb: the input focus is set directly, again on each poll until the
    # page reports it has the focus.
    subprocess.run(['xdotool', 'search', '--sync', '--name', TITLE, 'windowfocus', '--sync'],
                   capture_output=True, check=False)


last_seen = {}  # what the page showed last, for the message when a wait gives up


def wait_until(what, probe, then, waited=0):
    """Calls probe(callback) until it reports True, then calls then()."""
    def answer(ok):
        if ok:
            then()
        elif waited >= CONDITION_LIMIT_MS:
            evaluate(EVENTS, lambda events: fail(f'gave up waiting for {what}; last seen: {last_seen};'
                                                 f' events: {events}'))
        else:
            GLib.timeout_add(POLL_MS, lambda: wait_until(what, probe, then, waited + POLL_MS) and False)
    probe(answer)
    return False


def keys(*names, then):
    # Waited for off the main loop, which must keep running while ibus hands the keys to the view.
    process = subprocess.Popen(['xdotool', 'key', '--delay', '80', *names])
    GLib.child_watch_add(GLib.PRIORITY_DEFAULT, process.pid, lambda pid, status: then())


def report(label, then):
    evaluate(REPORT, lambda value: (print(json.dumps({'check': label, **json.loads(value)}), flush=True), then()))


def page_value(expected):
    def probe(answer):
        def seen(v):
            last_seen['composer'] = v
            answer(json.loads(v)['value'] == expected)
        evaluate(REPORT, seen)
    return probe


def enter_ups(count):
    return lambda answer: evaluate(ENTER_UPS, lambda n: answer(n >= count))


def settled(then):
    evaluate(FRAMES, lambda _: wait_until('two frames', lambda answer: evaluate(FRAMED, answer), then))


def press_enter(count, then):
    keys('Return', then=lambda: wait_until(f'Enter {count} to reach the page', enter_ups(count),
                                           lambda: settled(then)))


def start():
    def ready(answer):
        give_window_focus()
        evaluate(READY, answer)
    wait_until('the page to be ready with the composer focused', ready,
               lambda: evaluate(WATCH_ENTER, lambda _: type_hangul()))


def type_hangul():
    # 안녕 on the two-set layout; the last syllable stays in composition until Enter commits it.
    keys('d', 'k', 's', 's', 'u', 'd',
         then=lambda: wait_until('안녕 in the composer', page_value('안녕'),
                                 lambda: report('typed', first_enter)))


def first_enter():
    # Commits the last syllable; must send nothing.
    press_enter(1, lambda: report('first-enter', second_enter))


def second_enter():
    # Sends: waits for the page to show the question, then reports.
    keys('Return', then=lambda: wait_until(
        'the question to be sent',
        lambda answer: evaluate(REPORT, lambda v: answer(json.loads(v)['turns'] > 0)),
        lambda: settled(lambda: report('second-enter', Gtk.main_quit))))


loaded = []


def on_load(v, event):
    if event == WebKit2.LoadEvent.FINISHED and not loaded:
        loaded.append(True)
        start()


view.connect('load-changed', on_load)
view.load_uri(sys.argv[1])
GLib.timeout_add(RUN_LIMIT_MS, lambda: fail('the check did not finish in time') and False)
Gtk.main()
