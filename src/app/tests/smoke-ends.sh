#!/usr/bin/env bash
# The window smoke test's X start and waits end: with-xvfb.sh gives a command a display of its own
# and its status, fails at once (with Xvfb's words) when the server cannot start, leaves no server
# behind, and passes a stop on to the command; desktop-smoke.sh fails, rather than waits out its
# bounds, when the programs it drives end at once.
#   smoke-ends.sh <repository>
set -uo pipefail
root=$1
with_xvfb=$root/scripts/with-xvfb.sh
for needed in Xvfb xauth mcookie xwininfo timeout; do
    command -v $needed >/dev/null || { echo "SKIP: $needed missing"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# Bounds that only catch a hang, each holding the ones it nests: Xvfb's own start bound (in
# with-xvfb.sh), one start and a short command, and the smoke test's four starts. The test's own
# bound (ctest's TIMEOUT) holds them all.
start_bound=${XVFB_START_BOUND:-120}
export XVFB_START_BOUND=$start_bound
bound=$((start_bound + 60))
smoke_bound=$((4 * start_bound + 120))

# A display of its own, the command's status, and no server left once it is done.
timeout $bound "$with_xvfb" -s "-screen 0 640x480x24" sh -c \
    'echo "$DISPLAY" >"$1/display"; xwininfo -root >"$1/root"; exit 3' _ "$work"
rc=$?
[ $rc = 3 ] || fail "the command's status 3 came back as $rc"
grep -q 'Width: 640' "$work/root" || fail "no 640x480 display: $(cat "$work/root")"
display=$(cat "$work/display")
[ -n "$display" ] && [ ! -e "/tmp/.X${display#:}-lock" ] || fail "the server of $display is still there"

# A server that cannot start ends the wait at once, saying why.
timeout $bound "$with_xvfb" -s "-no-such-option" sh -c 'echo ran >"$1/ran"' _ "$work" 2>"$work/err"
rc=$?
[ $rc = 1 ] || fail "a server that cannot start gave $rc"
grep -q 'Xvfb did not start' "$work/err" || fail "no word of the failed start: $(cat "$work/err")"
[ ! -e "$work/ran" ] || fail "the command ran without a server"

# A stop of the helper ends the command and the server.
"$with_xvfb" sh -c 'echo "$DISPLAY" >"$1/display2"; echo $$ >"$1/pid"; exec sleep 600' _ "$work" &
helper=$!
for _ in $(seq $((bound * 10))); do [ -s "$work/pid" ] && break; sleep 0.1; done
kill -TERM $helper
timeout $bound sh -c 'while kill -0 "$1" 2>/dev/null; do sleep 0.1; done' _ "$(cat "$work/pid")" ||
    fail "the command outlived a stopped helper"
wait $helper
display=$(cat "$work/display2")
timeout $bound sh -c 'while [ -e "$1" ]; do sleep 0.1; done' _ "/tmp/.X${display#:}-lock" ||
    fail "the server of $display outlived a stopped helper"

# Guards the smoke test that waited out every bound (and could hang in xvfb-run) when the window
# program had already ended: it now fails with what went wrong.
timeout $smoke_bound "$root/src/app/tests/desktop-smoke.sh" /bin/false /bin/false "$work/shots" \
    >"$work/smoke.txt" 2>&1
rc=$?
[ $rc = 1 ] || fail "the smoke test with programs that end at once gave $rc: $(tail -n 5 "$work/smoke.txt")"
grep -q 'FAIL: self-test program exit 1' "$work/smoke.txt" ||
    fail "no word of the self-test program's exit: $(tail -n 5 "$work/smoke.txt")"

if [ $failures -ne 0 ]; then echo "$failures failed"; exit 1; fi
echo "X start and smoke waits: all checks passed"
