#!/usr/bin/env bash
# Runs a command (by default the whole C++ suite) in a private network namespace where another
# program holds every other loopback port of the range llama-servers are drawn from, so that a
# start on a port taken at that moment, and the start again on a new port, happen all the time.
#   scripts/test-taken-ports.sh [command [argument...]]     from the build folder; as root, or
#                                                            where user namespaces are allowed
set -euo pipefail
if [ "${KOVARI_TAKEN_PORTS:-}" != 1 ]; then
    share=(-n)
    [ "$(id -u)" = 0 ] || share=(-r -n)
    exec unshare "${share[@]}" env KOVARI_TAKEN_PORTS=1 "$0" "$@"
fi
[ $# -gt 0 ] || set -- ctest -j4 --output-on-failure
ip link set lo up
ulimit -n 16384
# The product's rule (LlamaServer's drawnPorts): 20000..60000 without the ephemeral range, when
# more than 1000 ports are left below or above it.
read -r low high </proc/sys/net/ipv4/ip_local_port_range
first=20000 last=60000
if [ $((low - first)) -gt 1000 ]; then
    last=$((low - 1 < last ? low - 1 : last))
elif [ $((last - high)) -gt 1000 ]; then
    first=$((high + 1 > first ? high + 1 : first))
fi
# Bound without address reuse and not listening: no server can bind them, and no probe that
# connects sees anyone there. The holder says how many it holds, then waits to be ended.
coproc HOLDER {
    exec python3 -c '
import signal, socket, sys
held = []
for port in range(int(sys.argv[1]), int(sys.argv[2]) + 1, 2):
    s = socket.socket()
    s.bind(("127.0.0.1", port))
    held.append(s)
print(len(held), flush=True)
signal.pause()
' "$first" "$last"
}
count=
read -r -t 120 -u "${HOLDER[0]}" count || true
[ -n "$count" ] || { echo "the port holder did not start" >&2; exit 1; }
echo "holding $count of the ports $first..$last in a private network namespace"
set +e
"$@"
status=$?
kill "$HOLDER_PID"
exit $status
