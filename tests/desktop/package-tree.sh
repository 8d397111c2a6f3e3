#!/usr/bin/env bash
# What the installed program finds: the build's files installed as the Debian package installs them
# (into a staging folder, with the prefix the package uses, whatever prefix the build was
# configured with), then the shell's real command logic, run from the installed program folder,
# answers app_info. It must say it is installed and find the Core beside it; the same logic run from
# the build folder must not. (The package once looked for itself in /usr/local/lib/kovari, its
# configured prefix, while it installs to /usr/lib/kovari, and told every user how to build
# llama-server from the repository.)
#   package-tree.sh <build folder>
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build=$(cd "$1" && pwd)
bridge=$build/tests/desktop/kovari-bridge-server
for needed in "$bridge" "$build/CPackConfig.cmake" "$build/src/app/kovari-desktop" \
    "$build/Core/KovariPC/kovari-pc"; do
    if [ ! -e "$needed" ]; then echo "SKIP: $needed is missing"; exit 77; fi
done
for program in python3 curl; do
    command -v $program >/dev/null || { echo "SKIP: $program missing"; exit 77; }
done

work=$(mktemp -d)
pid=
cleanup() {
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

# The prefix the package installs to, as CPack has it.
prefix=$(sed -n 's/^set(CPACK_PACKAGING_INSTALL_PREFIX "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
[ -n "$prefix" ] || { echo "FAIL: no CPACK_PACKAGING_INSTALL_PREFIX in $build/CPackConfig.cmake"; exit 1; }
stage=$work/stage
DESTDIR=$stage cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
    { echo "FAIL: the staged install"; cat "$work/install.log"; exit 1; }
folder=$stage$prefix/lib/kovari
for program in kovari-desktop kovari-pc kovari-guard; do
    [ -x "$folder/$program" ] || { echo "FAIL: $folder/$program is not installed"; exit 1; }
done
[ "$(readlink "$stage$prefix/bin/kovari-desktop")" = ../lib/kovari/kovari-desktop ] ||
    { echo "FAIL: $prefix/bin/kovari-desktop does not lead to the program folder"; exit 1; }

# The shell's command logic of this build, placed in the installed program folder.
cp "$bridge" "$folder/"
mkdir -p "$work/page"
# app_info of the bridge at $1, as "<installed> <core>".
app_info() {
    : >"$work/out"
    env -u KOVARI_PC -u LLAMA_SERVER KOVARI_DATA_DIR="$work/data" PATH=/usr/bin:/bin \
        "$1" "$root/src/models/models.json" "$work/page" >"$work/out" 2>"$work/err" &
    pid=$!
    local port=
    for _ in $(seq 300); do
        port=$(sed -n 's/^PORT //p' "$work/out" | head -n1)
        [ -n "$port" ] && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    [ -n "$port" ] || { echo "FAIL: $1 did not start: $(cat "$work/err")" >&2; return 1; }
    curl -s --max-time 60 -X POST -H 'content-type: application/json' \
        -d '{"command":"app_info","args":{}}' "http://127.0.0.1:$port/invoke" |
        python3 -c 'import json,sys; v=json.load(sys.stdin)["value"]; print(v["installed"], v["core"])'
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    pid=
}

failed=0
got=$(app_info "$folder/kovari-bridge-server")
if [ "$got" = "True $folder/kovari-pc" ]; then
    echo "ok: installed in $prefix/lib/kovari: $got"
else
    echo "FAIL: installed in $prefix/lib/kovari, app_info says: $got"; failed=1
fi
got=$(app_info "$bridge")
if [ "${got%% *}" = False ]; then
    echo "ok: in the build folder: $got"
else
    echo "FAIL: in the build folder, app_info says: $got"; failed=1
fi
exit $failed
