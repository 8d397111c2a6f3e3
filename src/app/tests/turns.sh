# Sourced by the real-window tests whose test page and driver take turns (steps.js), with the test
# page's name (index.html?<name>): the page writes the step it reached to a stand-in Core's input
# ($INPUTS), the driver does its part and makes the go file of the step's number ($GO-<n>), and the
# Core answers the page. Sets $work (a folder removed at the end) and $with_xvfb; skips the test
# (status 77) when a program it needs is missing.
with_xvfb=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)/scripts/with-xvfb.sh
for needed in Xvfb xauth mcookie xdotool python3; do
    command -v $needed >/dev/null || { echo "SKIP: $needed missing"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export INPUTS=$work/inputs.txt GO=$work/go KOVARI_DATA_DIR=$work/data KOVARI_PC=$work/fake-core
export KOVARI_SELFTEST_PAGE=index.html?$1
unset LLAMA_SERVER KOVARI_UPDATE_URL
# Waits are on conditions; their bounds (in hundredths of a second) only catch a hang, far above
# what a loaded two-core machine needs.
export HANG=12000
cat > "$KOVARI_PC" <<'CORE'
#!/bin/sh
echo '{"ev":"hello","version":1}'
n=0
while IFS= read -r line; do
  printf '%s\n' "$line" >> "$INPUTS"
  [ "$line" = '{"op":"stop"}' ] && exit 0
  n=$((n + 1))
  i=0
  while [ ! -e "$GO-$n" ] && [ $i -lt "$HANG" ]; do sleep 0.01; i=$((i + 1)); done
  echo '{"ev":"go"}'
done
CORE
chmod +x "$KOVARI_PC"
# Waits until the page has written step $1, or until the program ($pid) has ended.
reached() {
    for _ in $(seq $HANG); do
        grep -q "\"step\":\"$1\"" "$INPUTS" 2>/dev/null && return 0
        kill -0 $pid 2>/dev/null || return 1
        sleep 0.01
    done
    return 1
}
# Waits for the program ($pid) to end (it closes its window after the page's report), else ends it;
# its exit status goes to $1.
finish() {
    for _ in $(seq $HANG); do kill -0 $pid 2>/dev/null || break; sleep 0.01; done
    kill -0 $pid 2>/dev/null && kill -TERM $pid
    wait $pid
    echo $? >"$1"
}
export -f reached finish
