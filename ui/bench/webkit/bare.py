# A bare page in a WebKitGTK view (none of the app's CSS or JS), to tell WebKit's own cost per
# streamed token from the page's: a scroll container holding a tall block of height H and, below it,
# one paragraph that grows by 4 characters 40 times a second while the view follows the bottom.
# Reports the web process's main-thread CPU (the thread whose tid is the process's pid; Mesa's
# software GL threads are left out) and the whole process's, over the measured seconds.
#   ../../../scripts/with-xvfb.sh -s "-screen 0 1180x800x24" python3 bare.py [options] case...
#   case: <scroller>:<filler>:<height>[:<variant>+<variant>...]
#     scroller: doc (the document scrolls) | div (an overflow:auto div filling the window)
#     filler:   spacer (one empty div) | text (plain one-line paragraphs) | mixed (36,000 px of
#               such paragraphs, then an empty div for the rest of H)
#     variants: anchor (overflow-anchor: none on the scroller), strict (contain: strict on the tall
#               block), slp (contain: size layout paint on it), willchange (will-change: transform on
#               the scroller's content), nobar (the scroller's scrollbar hidden), tailbox (the growing
#               paragraph in a box of its own with contain: content); and, to find what makes the
#               cost follow H, parts of the app's answer for the text filler: groups (32 paragraphs
#               per content-visibility: auto group), boxes (every 40th line a sideways scroller, its line wider
#               than the window), fitboxes (the same, its line fitting), stickyboxes (fitting, with a
#               sticky line number at the left as the code blocks have)
#   --seconds N (10), --runs N (1; the cases alternate run by run)
import argparse
import json
import os
import time

import gi

gi.require_version('Gtk', '3.0')
gi.require_version('WebKit2', '4.1')
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402
from webprocess import composite_damage_only, ticks, web_processes  # noqa: E402

TICKS = os.sysconf('SC_CLK_TCK')
LINE = 20  # px per paragraph of the text filler

STYLE = {
    'anchor': '#scroller { overflow-anchor: none; }',
    'strict': '#tall { contain: strict; }',
    'slp': '#tall { contain: size layout paint; }',
    'willchange': '#content { will-change: transform; }',
    'nobar': '#scroller { scrollbar-width: none; } #scroller::-webkit-scrollbar { display: none; }',
    'tailbox': '#tailbox { contain: content; }',
    # Not mitigations: parts of the app's answer, to find what makes the cost follow the height.
    'groups': '.group { content-visibility: auto; contain-intrinsic-size: auto 640px; }',
    'boxes': '.box { overflow-x: auto; } .box p { width: 3000px; }',
    'fitboxes': '.box { overflow-x: auto; }',
    'stickyboxes': '.box { overflow-x: auto; } .box b { position: sticky; left: 0; z-index: 1; }',
}
GROUP = 32  # paragraphs per group of the groups variant
MIXED = 36000  # px of text in the mixed filler, the rest of H an empty div (the same text, taller)


def text_filler(height, variants):
    rows = []
    for i in range(height // LINE):
        row = f'<p>줄 {i} — the quick brown fox jumps over the lazy dog</p>'
        if 'stickyboxes' in variants:
            row = row.replace('<p>', '<p><b>1</b> ')
        boxed = any(v in variants for v in ('boxes', 'fitboxes', 'stickyboxes')) and i % 40 == 0
        rows.append(f'<div class="box">{row}</div>' if boxed else row)
    if 'groups' in variants:
        rows = [f'<div class="group">{"".join(rows[i:i + GROUP])}</div>' for i in range(0, len(rows), GROUP)]
    return ''.join(rows)


def page(scroller, filler, height, variants):
    css = ['html, body { margin: 0; font: 14px/20px sans-serif; }',
           'p { margin: 0; white-space: nowrap; }', '#tail { white-space: normal; }']
    if scroller == 'div':
        css.append('html, body { height: 100%; overflow: hidden; }')
        css.append('#scroller { position: fixed; inset: 0; overflow: auto; }')
    if filler == 'spacer' or any(v in ('strict', 'slp') for v in variants):
        css.append(f'#tall {{ height: {height}px; }}')
    css += [STYLE[v] for v in variants]
    if filler == 'text':
        tall = text_filler(height, variants)
    elif filler == 'mixed':
        tall = text_filler(MIXED, variants) + f'<div style="height: {height - MIXED}px"></div>'
    else:
        tall = ''
    scroll = ('document.scrollingElement' if scroller == 'doc' else "document.getElementById('scroller')")
    # The scroller is the document itself or a div; the content is what scrolls inside it.
    body = (f'<div id="content"><div id="tall">{tall}</div>'
            '<div id="tailbox"><p id="tail">시작</p></div></div>')
    if scroller == 'div':
        body = f'<div id="scroller">{body}</div>'
    else:
        body = body.replace('<div id="content">', '<div id="content" data-scroller="doc">')
    script = f'''
      const tail = document.getElementById('tail'), scroller = {scroll};
      window.__appended = 0;
      setInterval(() => {{
        tail.append('abc ');
        window.__appended++;
        scroller.scrollTop = scroller.scrollHeight;
      }}, 25);'''
    return (f'<!doctype html><html><head><meta charset="utf-8"><style>{" ".join(css)}</style></head>'
            f'<body>{body}<script>{script}</script></body></html>')


class Run:
    def __init__(self, cases, seconds):
        self.cases, self.seconds = cases, seconds
        self.window = Gtk.Window(title='KOVARI-BARE')
        self.window.set_default_size(1180, 800)
        self.window.show_all()
        self.view, self.index = None, -1
        self.next_case()

    def next_case(self):
        self.index += 1
        if self.view:
            self.window.remove(self.view)
            self.view.destroy()
            self.view = None
        if self.index >= len(self.cases):
            Gtk.main_quit()
            return
        # A fresh web process per case, as the window has one of its own.
        context = WebKit2.WebContext.new()
        self.view = WebKit2.WebView(web_context=context)
        composite_damage_only(self.view)
        self.window.add(self.view)
        self.view.show()
        self.view.connect('load-changed', self.loaded)
        scroller, filler, height, variants = self.cases[self.index]
        self.view.load_html(page(scroller, filler, height, variants), 'about:blank')

    def loaded(self, view, event):
        if event == WebKit2.LoadEvent.FINISHED:
            self.wait_warm()

    def wait_warm(self):
        # Measure once a second of appending has gone by (the first layout of the tall block done).
        def check(value):
            if (value or 0) >= 40:
                self.begin()
            else:
                GLib.timeout_add(100, lambda: self.wait_warm() and False)
        self.js('window.__appended ?? 0', check)

    def begin(self):
        self.pid = max(web_processes())  # the newest: the last case's may still be ending
        self.before = (ticks(self.pid, thread=True), ticks(self.pid))
        self.start = time.monotonic()
        GLib.timeout_add(200, self.tick)

    def tick(self):
        spent = time.monotonic() - self.start
        if spent < self.seconds:
            return True
        main = (ticks(self.pid, thread=True) - self.before[0]) / TICKS / spent
        total = (ticks(self.pid) - self.before[1]) / TICKS / spent
        scroller, filler, height, variants = self.cases[self.index]
        self.js('window.__appended', lambda n: self.report(scroller, filler, height, variants, main, total, n))
        return False

    def report(self, scroller, filler, height, variants, main, total, appended):
        print(json.dumps({'scroller': scroller, 'filler': filler, 'height': height,
                          'variants': '+'.join(variants) or '-', 'main': round(main * 100, 1),
                          'total': round(total * 100, 1), 'appended': appended,
                          'load': os.getloadavg()[0]}), flush=True)
        self.next_case()

    def js(self, code, then):
        def done(v, result):
            value = v.evaluate_javascript_finish(result)
            then(json.loads(value.to_json(0) or 'null'))
        self.view.evaluate_javascript(code, -1, None, None, None, done)


def parse(case):
    parts = case.split(':')
    return parts[0], parts[1], int(parts[2]), [v for v in (parts[3] if len(parts) > 3 else '').split('+') if v]


def main():
    args = argparse.ArgumentParser()
    args.add_argument('--seconds', type=float, default=10)
    args.add_argument('--runs', type=int, default=1)
    args.add_argument('cases', nargs='+')
    options = args.parse_args()
    cases = [parse(c) for c in options.cases] * options.runs
    Run(cases, options.seconds)
    GLib.timeout_add_seconds(int(60 + len(cases) * (options.seconds + 60)), Gtk.main_quit)
    Gtk.main()


main()
