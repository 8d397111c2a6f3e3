#!/usr/bin/env bash
# Runs a command with a private Xvfb of its own as its display, and ends that server after it.
# The start cannot hang: Xvfb picks a free display itself and writes its number on a pipe once it
# takes clients (-displayfd), and the wait for that number ends when Xvfb exits, or at a bound far
# above a slow start. Clients need the cookie in the XAUTHORITY file it sets, as with xvfb-run.
#   with-xvfb.sh [-s "<Xvfb arguments>"] command [argument...]
# Exits with the command's status; 1 with Xvfb's own words when the server did not start.
set -uo pipefail
server=()
if [ "${1:-}" = -s ]; then
    read -r -a server <<<"${2:-}"
    shift 2
fi
if [ $# -eq 0 ]; then
    echo "usage: with-xvfb.sh [-s \"<Xvfb arguments>\"] command [argument...]" >&2
    exit 2
fi
# Only catches a hang: Xvfb takes a few seconds at most, even on a loaded machine.
start_bound=${XVFB_START_BOUND:-120}
work=$(mktemp -d)
cookie=$(mcookie)
xauth -q -f "$work/auth" add :0 . "$cookie" 2>/dev/null
coproc XVFB { exec Xvfb -displayfd 1 -auth "$work/auth" -nolisten tcp "${server[@]}" 2>"$work/log"; }
xvfb=$XVFB_PID
command_pid=
# Ends the command (when it still runs) and the server; one that ignores SIGTERM for 10 s is killed.
stop() {
    [ -n "$command_pid" ] && kill -TERM "$command_pid" 2>/dev/null
    kill -TERM "$xvfb" 2>/dev/null
    for _ in $(seq 100); do kill -0 "$xvfb" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
    rm -rf "$work"
}
trap 'stop; exit 143' TERM
trap 'stop; exit 130' INT
display=
read -r -t "$start_bound" -u "${XVFB[0]}" display
if [ -z "$display" ]; then
    echo "with-xvfb: Xvfb did not start: $(tail -n 5 "$work/log")" >&2
    stop
    exit 1
fi
xauth -q -f "$work/auth" add ":$display" . "$cookie"
# In the background (with this script's input), so that a signal to this script is handled while
# the command runs.
DISPLAY=:$display XAUTHORITY=$work/auth "$@" <&0 &
command_pid=$!
wait "$command_pid"
status=$?
command_pid=
stop
exit $status
