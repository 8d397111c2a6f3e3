#!/usr/bin/env bash
# The pointer's pacing in the real window under Xvfb: while the pointer sweeps in small steps the
# window holds most motions (on X11 most never reach GTK: the held one takes their position); wherever
# the pointer stops, the page's last motion is exactly there, every motion it got was one the pointer
# made, in order, and a press lands where the pointer is. The test page (pacing.js) and this driver take
# turns through a stand-in Core: the page writes the step it reached to the Core's input, the driver
# moves the pointer and lets the Core answer.
#   pointer-pacing.sh <kovari-desktop-selftest>
set -uo pipefail
selftest=$1
. "$(dirname "$0")/turns.sh" pacing

# The sweeps, one position a line; the checks below read the same files. A hand's pace (a motion
# every 10 ms or so) lets the window hold motions; a faster one would reach it as one.
python3 - "$work" <<'PY'
import sys
work = sys.argv[1]
def line(a, b, steps):
    return [(round(a[0] + (b[0] - a[0]) * i / steps), round(a[1] + (b[1] - a[1]) * i / steps))
            for i in range(1, steps + 1)]
sweeps = {"sweep": line((100, 100), (300, 250), 40),
          "return": line((300, 250), (1350, 950), 20) + line((1350, 950), (500, 400), 30)}
for name, points in sweeps.items():
    with open("%s/%s.txt" % (work, name), "w") as out:
        out.writelines("%d %d\n" % p for p in points)
PY

"$with_xvfb" -s "-screen 0 1400x1000x24" bash -c '
    sweep() {
        while read -r x y; do xdotool mousemove $x $y; sleep 0.01; done <"$1"
    }
    "$1" >"$2/out.txt" 2>"$2/err.txt" &
    pid=$!
    reached ready && xdotool mousemove --sync 100 100 && touch "$GO-1"
    reached rested && sweep "$2/sweep.txt" && touch "$GO-2"
    reached swept && xdotool click 1 && touch "$GO-3"
    reached pressed && sweep "$2/return.txt" && touch "$GO-4"
    finish "$2/rc.txt"
' _ "$selftest" "$work"
failures=0
[ "$(cat "$work/rc.txt" 2>/dev/null)" = 0 ] ||
    { echo "FAIL: self-test program exit $(cat "$work/rc.txt" 2>/dev/null)"; failures=1; }
report=$(grep '^SELFTEST ' "$work/out.txt" | head -n1 | cut -d' ' -f2-)
python3 - "$report" "$work" <<'PY' || failures=1
import json, sys
problems = []
try:
    r = json.loads(sys.argv[1])
except ValueError:
    print("FAIL: no report from the page"); sys.exit(1)
def check(ok, what):
    if not ok: problems.append(what)
# The positions a sweep made, after the one it started from (which WebKit may send again, to keep
# hover current).
def made(name, start):
    return [start] + [[int(v) for v in l.split()] for l in open("%s/%s.txt" % (sys.argv[2], name))]
# Every motion the page got is one the pointer made, in the order it made them (a motion delivered
# late with an old position, or an invented one, breaks this).
def in_order(got, sent):
    at = 0
    for point in got:
        while at < len(sent) and sent[at] != point: at += 1
        if at == len(sent): return False
    return True
check("error" not in r, "page error: %s" % r.get("error"))
check(r.get("rested") is True, "the page never got the pointer at rest at (100, 100)")
sweep = r.get("sweep", [])
check(r.get("swept") is True, "after the sweep the page's last motion was %s, not (300, 250)" % sweep[-1:])
check(in_order(sweep, made("sweep", [100, 100])), "the sweep reached the page as %s" % sweep)
check(r.get("downs") == [[300, 250]], "the press reached the page at %s, not (300, 250)" % r.get("downs"))
back = r.get("return", [])
check(r.get("back") is True, "back in the window, the page's last motion was %s, not (500, 400)" % back[-1:])
check(in_order(back, made("return", [300, 250])), "the way out and back reached the page as %s" % back)
for p in problems: print("FAIL:", p)
print("motions that reached the page: sweep %d of 40, out and back %d of 50" % (len(sweep), len(back)))
sys.exit(1 if problems else 0)
PY
if [ $failures -ne 0 ]; then
    echo "stderr of the program:"; tail -n 20 "$work/err.txt"
    exit 1
fi
echo "pointer pacing: all checks passed"
