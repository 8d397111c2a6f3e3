# The streaming benchmark in a real WebKitGTK view (run under Xvfb by ../webkit-stream.mjs): for each
# case it opens the page with the stand-in shell, runs measure.js and reads the web process's CPU
# from /proc while the tokens stream. Prints one JSON line per case.
#   stream.py <page address> <shell script> <measure script> <cases json>
import json
import os
import sys
import time

import gi

gi.require_version('Gtk', '3.0')
gi.require_version('WebKit2', '4.1')
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402
from webprocess import composite_damage_only, ticks, web_processes  # noqa: E402

url, shell_file, measure_file, cases_file = sys.argv[1:5]
cases = json.load(open(cases_file))
TICKS = os.sysconf('SC_CLK_TCK')
shell = open(shell_file).read()
measure = open(measure_file).read()


class Run:
    def __init__(self):
        self.window = Gtk.Window(title='KOVARI-BENCH')
        self.window.set_default_size(1180, 800)
        self.window.show_all()
        self.index = -1
        self.view = None
        self.next_case()

    def next_case(self):
        self.index += 1
        if self.view:
            self.window.remove(self.view)
            self.view = None
        if self.index >= len(cases):
            Gtk.main_quit()
            return
        content = WebKit2.UserContentManager()
        content.add_script(WebKit2.UserScript(shell, WebKit2.UserContentInjectedFrames.TOP_FRAME,
                                              WebKit2.UserScriptInjectionTime.START, None, None))
        self.view = WebKit2.WebView(user_content_manager=content)
        composite_damage_only(self.view)
        self.window.add(self.view)
        self.view.show()
        self.view.connect('load-changed', self.loaded)
        self.view.load_uri(url)

    def loaded(self, view, event):
        if event != WebKit2.LoadEvent.FINISHED:
            return
        case = cases[self.index]
        args = json.dumps({k: case[k] for k in ('prefix', 'tail', 'rate', 'seconds')})
        self.js(measure + f'; window.__measure({args}); true', lambda _: self.poll(None))

    def js(self, code, then):
        def done(v, result):
            try:
                value = v.evaluate_javascript_finish(result)
            except GLib.Error as e:
                print(json.dumps({'error': e.message}), flush=True)
                Gtk.main_quit()
                return
            then(json.loads(value.to_json(0) or 'null'))
        self.view.evaluate_javascript(code, -1, None, None, None, done)

    def poll(self, seen):
        def check(bench):
            phase = (bench or {}).get('phase')
            if phase == 'stream' and seen != 'stream':
                self.pids = web_processes()
                self.before = [ticks(p) for p in self.pids]
                self.start = time.monotonic()
                self.samples, self.last = [], (self.start, sum(self.before))
            if phase == 'stream' and time.monotonic() - self.last[0] >= 1:
                now, total = time.monotonic(), sum(ticks(p) for p in self.pids)
                self.samples.append(round((total - self.last[1]) / TICKS / (now - self.last[0]), 2))
                self.last = (now, total)
            if phase == 'done':
                spent = time.monotonic() - self.start
                cpu = sum(ticks(p) - b for p, b in zip(self.pids, self.before)) / TICKS / spent
                case = cases[self.index]
                print(json.dumps({'case': case['label'], 'rate': case['rate'], 'cpu': round(cpu, 3),
                                  'asked': case['seconds'], 'elapsed': round(bench['elapsed'], 2),
                                  'caughtUp': round(bench['caughtUp'], 2), 'samples': self.samples}), flush=True)
                self.next_case()
                return
            GLib.timeout_add(100, lambda: self.poll(phase) and False)
        self.js('window.__bench ?? null', check)


Run()
GLib.timeout_add_seconds(900, Gtk.main_quit)
Gtk.main()
