#!/usr/bin/env bash
# The window goes on showing the page when GTK types through XIM (its input method for a Korean
# locale when no input framework is set): drawn without compositing, the window once showed nothing
# new after the first key typed through XIM, until it was resized, while the page went on. The test
# page (paint.js) changes a box's colour after the driver has typed into its field; the driver reads
# the colour off the screen.
#   window-paints.sh <kovari-desktop-selftest>
set -uo pipefail
selftest=$1
. "$(dirname "$0")/turns.sh" paint
command -v import >/dev/null || { echo "SKIP: import (ImageMagick) missing"; exit 77; }
export GTK_IM_MODULE=xim

"$with_xvfb" -s "-screen 0 1400x1000x24" bash -c '
    # The colour of the box on the screen, as RRGGBB.
    colour() {
        import -window root -crop 1x1+200+200 -depth 8 txt:- 2>/dev/null |
            grep -o "#[0-9A-F]\{6\}" | tr -d "#"
    }
    # Waits until the box shows $2 on the screen (each look takes a screenshot; the bound only
    # catches a window that stopped painting); writes what it saw last for step $1.
    shows() {
        local seen=
        for _ in $(seq 600); do
            seen=$(colour)
            [ "$seen" = "$2" ] && break
            kill -0 $pid 2>/dev/null || break
        done
        echo "$1 $seen" >>"$3/seen.txt"
    }
    "$1" >"$2/out.txt" 2>"$2/err.txt" &
    pid=$!
    reached ready && xdotool mousemove 200 430 click 1 type hello && xdotool key Return &&
        touch "$GO-1"
    n=1
    for step in red:FF0000 green:00FF00 blue:0000FF; do
        n=$((n + 1))
        reached ${step%%:*} && shows ${step%%:*} ${step#*:} "$2" && touch "$GO-$n"
    done
    finish "$2/rc.txt"
' _ "$selftest" "$work"
failures=0
[ "$(cat "$work/rc.txt" 2>/dev/null)" = 0 ] ||
    { echo "FAIL: self-test program exit $(cat "$work/rc.txt" 2>/dev/null)"; failures=1; }
expected=$'red FF0000\ngreen 00FF00\nblue 0000FF'
[ "$(cat "$work/seen.txt" 2>/dev/null)" = "$expected" ] ||
    { echo "FAIL: the box showed (step, colour) $(tr '\n' ';' <"$work/seen.txt")"; failures=1; }
grep -q '^SELFTEST {"typed":"hello\\n"}' "$work/out.txt" ||
    { echo "FAIL: the page reported $(grep '^SELFTEST' "$work/out.txt")"; failures=1; }
if [ $failures -ne 0 ]; then
    echo "stderr of the program:"; tail -n 20 "$work/err.txt"
    exit 1
fi
echo "window paints under XIM: all checks passed"
