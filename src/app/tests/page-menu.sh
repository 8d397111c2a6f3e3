#!/usr/bin/env bash
# The window is an application, not a browser, tested in the real window under Xvfb: a right-click
# on the page opens no menu (WebKit's own offers Back, Forward, Stop and Reload); in a field, the
# menu is the text actions in Korean, and its cut and a paste work through the clipboard; on selected
# text it is the copy; F5, Ctrl+R, Ctrl+Shift+R and the page's own reload leave the page as it was (a
# reload would start it again). The test page (menu.js) and this driver take turns
# through a stand-in Core (turns.sh); the test build prints each menu it lets open or refuses.
#   page-menu.sh <kovari-desktop-selftest>
set -uo pipefail
selftest=$1
. "$(dirname "$0")/turns.sh" menu

"$with_xvfb" -s "-screen 0 1400x1000x24" bash -c '
    out=$2/out.txt
    shown() { xdotool search --onlyvisible --name "" 2>/dev/null | wc -l; }
    # Right-clicks at ($1, $2) and waits until the window has printed menu number $3.
    right_click() {
        xdotool mousemove $1 $2 click 3
        for _ in $(seq $HANG); do
            [ "$(grep -c "^SELFTEST-MENU " "$out")" -ge $3 ] && return 0
            sleep 0.01
        done
        return 1
    }
    # Waits until more windows show than the $1 before the menu (the menu is a window of its own).
    menu_shown() {
        for _ in $(seq $HANG); do [ "$(shown)" -gt $1 ] && return 0; sleep 0.01; done
        return 1
    }
    "$1" >"$out" 2>"$2/err.txt" &
    pid=$!
    reached ready && windows=$(shown) && right_click 100 700 1 &&
        echo "$(shown)" >"$2/after-page-click.txt" && xdotool mousemove 550 350 click 1 &&
        xdotool key F5 ctrl+r ctrl+shift+r k && touch "$GO-1"
    # The first item, by the keyboard as a user may choose it.
    reached keys && right_click 550 350 2 && menu_shown $windows && xdotool key Down Return &&
        touch "$GO-2"
    reached cut && xdotool key ctrl+v && touch "$GO-3"
    reached pasted && right_click 450 520 3 && menu_shown $windows && xdotool key Escape &&
        touch "$GO-4"
    # Until the window has refused the reload the page asked for (a page that started again stops
    # at its first step, with no answer, and the program ends with its report).
    reached reloading && for _ in $(seq $HANG); do
        grep -q "navigation refused: kovari:" "$2/err.txt" && break
        kill -0 $pid 2>/dev/null || break
        sleep 0.01
    done && touch "$GO-5"
    echo "$windows" >"$2/windows.txt"
    finish "$2/rc.txt"
' _ "$selftest" "$work"
failures=0
[ "$(cat "$work/rc.txt" 2>/dev/null)" = 0 ] ||
    { echo "FAIL: self-test program exit $(cat "$work/rc.txt" 2>/dev/null)"; failures=1; }
[ "$(cat "$work/after-page-click.txt" 2>/dev/null)" = "$(cat "$work/windows.txt" 2>/dev/null)" ] ||
    { echo "FAIL: a window opened on a right-click on the page"; failures=1; }
python3 - "$work" <<'PY' || failures=1
import json, sys
work = sys.argv[1]
lines = open(work + "/out.txt", encoding="utf-8").read().splitlines()
menus = [json.loads(l.split(" ", 1)[1]) for l in lines if l.startswith("SELFTEST-MENU ")]
reports = [l.split(" ", 1)[1] for l in lines if l.startswith("SELFTEST ")]
steps = [json.loads(l).get("step") for l in open(work + "/inputs.txt") if '"step"' in l]
problems = []
def check(ok, what):
    if not ok: problems.append(what)
expected = [[], ["잘라내기", "복사", "붙여넣기", "모두 선택"], ["복사"]]
check(menus == expected, "the menus were %s, not %s" % (menus, expected))
check(steps == ["ready", "keys", "cut", "pasted", "reloading"],
      "the page went through %s (a reload starts it again)" % steps)
r = json.loads(reports[0]) if reports else {"error": "no report from the page"}
check("error" not in r, "page error: %s" % r.get("error"))
check(r.get("keys") is True, "the keys typed after F5, Ctrl+R and Ctrl+Shift+R did not reach the field")
check(r.get("cut") is True, "the menu's cut left the field with %r" % r.get("field"))
check(r.get("pasted") is True, "the paste after the cut gave %r" % r.get("field"))
for p in problems: print("FAIL:", p)
sys.exit(1 if problems else 0)
PY
if [ $failures -ne 0 ]; then
    echo "stderr of the program:"; tail -n 20 "$work/err.txt"
    exit 1
fi
echo "page menu: all checks passed"
