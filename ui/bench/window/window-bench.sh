#!/usr/bin/env bash
# The page's cost in the real window: kovari-desktop under Xvfb with a stand-in Core that streams an
# answer at a fixed rate. For each case it reports the web process's and the shell's CPU (from
# /proc) and how long a typed key takes to show in the composer (XTest key, screen polled).
#   window-bench.sh <build folder> [case...]     cases: idle, idle-outside, 10k, 300k, 300k-fast
#   (default: all), idle and idle-outside (at rest, the pointer over the chat or beside the window),
#   10k-quiet (an answer open with one token every 5 s: the stage line's animation alone),
#   pointer (at rest, the pointer moving over the window 60 times a second for the measured time,
#   BENCH_CPU_SECONDS, default 10; BENCH_MOTION_RATE sets the rate),
#   flood (the Core writes tokens flat out: memory of the web process and the shell, then closing)
# The window build embeds a catalog of tiny stand-in model files (so the chat opens and the engine
# starts); it lives in <build folder>/bench-window and its first build takes minutes. BENCH_DESKTOP
# runs a window built so before (copied aside) instead, without building.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
build=$(cd "$1" && pwd)
shift
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(idle idle-outside 10k 300k 300k-fast)
for needed in Xvfb xauth mcookie xdotool /usr/bin/python3; do
    command -v "$needed" >/dev/null || { echo "SKIP: $needed is missing"; exit 77; }
done

window_build=$build/bench-window
mkdir -p "$window_build"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 1. Tiny model files with their digests, and the catalog that names them.
/usr/bin/python3 - "$work/files" "$work/catalog.json" <<'PY'
import hashlib, json, os, sys
files, out = sys.argv[1], sys.argv[2]
items = [("default", "answer", "bench-default", ["default.gguf"]),
         ("light", "answer", "bench-light", ["light.gguf"]),
         ("embedder", "embedder", "bench-embedder", ["embedder.gguf"]),
         ("knowledge", "knowledge", "bench-kb", ["infra.sqlite", "infra_vectors.f16.npy", "NOTICE.txt"])]
catalog = {"version": "pc-models-bench", "base": "https://downloads.invalid/models", "items": []}
for id_, kind, folder, names in items:
    entries = []
    for name in names:
        data = ("%s/%s\n" % (folder, name)).encode()
        os.makedirs(os.path.join(files, folder), exist_ok=True)
        open(os.path.join(files, folder, name), "wb").write(data)
        digest = hashlib.sha256(data).hexdigest()
        open(os.path.join(files, folder, name + ".sha256"), "w").write("%s %d\n" % (digest, len(data)))
        entries.append({"name": name, "bytes": len(data), "sha256": digest})
    catalog["items"].append({"id": id_, "kind": kind, "title": "벤치 " + id_, "detail": "벤치용",
                             "folder": folder, "revision": "r1", "source": "bench", "files": entries})
json.dump(catalog, open(out, "w"), ensure_ascii=False, indent=2)
PY
cmp -s "$work/catalog.json" "$window_build/catalog.json" || cp "$work/catalog.json" "$window_build/catalog.json"

# 2. The window build with that catalog; BENCH_DESKTOP names one built before instead (another
# tree's, kept aside, so that runs of two builds can alternate case by case).
if [ -n "${BENCH_DESKTOP:-}" ]; then
    desktop=$BENCH_DESKTOP
    [ -x "$desktop" ] || { echo "FAIL: BENCH_DESKTOP is not a program: $desktop"; exit 1; }
else
    launcher=()
    if command -v ccache >/dev/null; then
        launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
        export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
    fi
    echo "building the bench window in $window_build ..."
    cmake -S "$root" -B "$window_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" \
        -DKOVARI_MODEL_CATALOG="$window_build/catalog.json" -DKOVARI_BUILD_TESTS=OFF \
        -DKOVARI_BUILD_BENCHMARKS=OFF >"$work/build.log" 2>&1 &&
        cmake --build "$window_build" -j"${KOVARI_JOBS:-3}" --target kovari-desktop >>"$work/build.log" 2>&1 ||
        { echo "FAIL: the bench window build"; tail -n 30 "$work/build.log"; exit 1; }
    desktop=$window_build/src/app/kovari-desktop
fi

# 3. The answer text the Core repeats: the chromium benchmark's.
"$root/scripts/npm.sh" --node --input-type=module -e \
    "import { unit } from '$here/../answer.mjs'; process.stdout.write(unit);" >"$work/unit.md"

# 4. One window per case, on a fresh data folder where the first run is done and the models are in.
run_case() {
    local name=$1 prefix=$2 rate=$3
    local data=$work/data-$name
    mkdir -p "$data/models"
    cp -r "$work/files/." "$data/models/"
    printf '{"firstRunDone":true,"tier":"default","theme":"night"}\n' >"$data/settings.json"
    : >"$work/mark-$name"
    KOVARI_DATA_DIR=$data KOVARI_PC=$here/stand-in-core.py BENCH_UNIT=$work/unit.md \
        BENCH_PREFIX_BYTES=$prefix BENCH_RATE=$rate BENCH_MARK=$work/mark-$name \
        "$root/scripts/with-xvfb.sh" -s "-screen 0 1400x900x24" \
        /usr/bin/python3 "$here/probe.py" "$desktop" "$name" "$work/mark-$name"
}
unset LLAMA_SERVER KOVARI_UPDATE_URL KOVARI_UPDATE_ENDPOINT KOVARI_UPDATE_PUBKEY INFRA_DATA || true
for c in "${cases[@]}"; do
    case $c in
        idle) run_case idle 0 0 ;;
        idle-outside) run_case idle-outside 0 0 ;;
        pointer) run_case pointer 0 0 ;;
        10k) run_case 10k 10000 40 ;;
        10k-quiet) run_case 10k-quiet 10000 0.2 ;;
        300k) run_case 300k 300000 40 ;;
        300k-fast) run_case 300k-fast 300000 900 ;;
        flood) BENCH_TOKEN_CHARS=400 run_case flood 10000 1000000 ;;
        *) echo "unknown case $c"; exit 2 ;;
    esac
done
