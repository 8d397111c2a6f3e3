#!/usr/bin/env bash
# A setting the shell cannot save, as the user meets it: the built page in chromium on the shell's
# real command logic (kovari-bridge-server) over a data folder that fills up, then turns read-only,
# after start. The data folder is a small tmpfs in a mount namespace of the test's own, so it needs
# root (or the right to make such a namespace); without it the test is skipped.
#   settings-save.sh <build folder>
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build=$(cd "$1" && pwd)

bridge=$build/tests/desktop/kovari-bridge-server
page=$build/src/app/page/dist
[ -d "$page/assets" ] || page=$root/ui/dist
for needed in "$bridge" "$page/assets" /usr/bin/chromium "$root/ui/node_modules/playwright-core/package.json"; do
    if [ ! -e "$needed" ]; then echo "SKIP: $needed is missing"; exit 77; fi
done
command -v npm >/dev/null || { echo "SKIP: npm missing"; exit 77; }

# Everything below runs again inside a private mount namespace, where the tmpfs is mounted.
if [ "${KOVARI_SETTINGS_SAVE_INSIDE:-}" != 1 ]; then
    if ! unshare --mount --propagation private true 2>/dev/null; then
        echo "SKIP: no private mount namespace here (needs root)"; exit 77
    fi
    exec env KOVARI_SETTINGS_SAVE_INSIDE=1 unshare --mount --propagation private "$0" "$@"
fi

work=$(mktemp -d)
bridge_pid=
cleanup() {
    if [ -n "$bridge_pid" ]; then kill "$bridge_pid" 2>/dev/null || true; wait "$bridge_pid" 2>/dev/null || true; fi
    umount "$work/data" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/data"
if ! mount -t tmpfs -o size=2m tmpfs "$work/data"; then echo "SKIP: cannot mount a tmpfs"; exit 77; fi
# A user past the first run, on the night theme.
cat > "$work/data/settings.json" <<'JSON'
{
  "firstRunDone": true,
  "tier": "light",
  "modelsDir": "",
  "modelFiles": {},
  "knowledgeDir": "",
  "theme": "night",
  "copyGuardOff": false,
  "gpuLayers": null
}
JSON

export KOVARI_DATA_DIR=$work/data
export KOVARI_PC=$work/no-core
unset LLAMA_SERVER INFRA_DATA KOVARI_UPDATE_URL KOVARI_UPDATE_ENDPOINT KOVARI_UPDATE_PUBKEY || true
"$bridge" "$root/src/models/models.json" "$page" > "$work/bridge.out" 2> "$work/bridge.err" &
bridge_pid=$!
port=
for _ in $(seq 300); do
    port=$(sed -n 's/^PORT //p' "$work/bridge.out" 2>/dev/null | head -n1)
    [ -n "$port" ] && break
    kill -0 "$bridge_pid" 2>/dev/null || break
    sleep 0.1
done
if [ -z "$port" ]; then echo "FAIL: the bridge server did not start"; cat "$work/bridge.err"; exit 1; fi

set +e
ORIGIN=http://127.0.0.1:$port DATA_DIR=$KOVARI_DATA_DIR UI_DIR=$root/ui \
    "$root/scripts/npm.sh" --node --test --test-reporter=spec "$here/settings-save.test.mjs"
status=$?
set -e
if [ $status -ne 0 ]; then echo "--- bridge server stderr"; tail -n 40 "$work/bridge.err"; fi
exit $status
