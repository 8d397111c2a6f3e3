#!/usr/bin/env bash
# The whole product as a new user meets it. The built page runs in chromium on the shell's real
# command logic (kovari-bridge-server) with a test catalog and an empty data folder; models come
# from a stand-in download server on 127.0.0.1; the real kovari-pc answers through the stand-in
# llama-server. The browser walks the first-run wizard, asks a question and uses the settings,
# taking a screenshot of each step.
#   full-stack.sh <build folder> <screenshot folder>
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build=$(cd "$1" && pwd)
mkdir -p "$2"
shots=$(cd "$2" && pwd)

bridge=$build/tests/desktop/kovari-bridge-server
item=$build/tests/desktop/kovari-knowledge-item
core=$build/Core/KovariPC/kovari-pc
llama=$build/Core/Tests/fake-llama-server
# The page the desktop build embedded; a placeholder page (no assets) is no page to walk.
page=$build/src/app/page/dist
[ -d "$page/assets" ] || page=$root/ui/dist
for needed in "$bridge" "$item" "$core" "$llama" "$page/assets" /usr/bin/chromium \
    "$root/ui/node_modules/playwright-core/package.json"; do
    if [ ! -e "$needed" ]; then echo "SKIP: $needed is missing"; exit 77; fi
done
if ! command -v python3 >/dev/null || ! command -v npm >/dev/null; then
    echo "SKIP: python3 or npm missing"; exit 77
fi

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# Reads "PORT <n>" from a starting server's output file.
port_of() {
    for _ in $(seq 100); do
        local line
        line=$(grep -m1 '^PORT ' "$1" 2>/dev/null || true)
        if [ -n "$line" ]; then echo "${line#PORT }"; return 0; fi
        sleep 0.1
    done
    echo "no port in $1: $(cat "$1" 2>/dev/null)" >&2
    return 1
}

# 1. What the download server hands out: two stand-in model files and the knowledge folder, each
#    at <folder>/<revision>/<name> as the catalog places it.
files=$work/files
mkdir -p "$files/test-default/r1" "$files/test-light/r1" "$files/test-embedder/r1" "$files/test-kb/kb1"
# Seeded bytes, so the catalog (and a window build embedding it) stays the same from run to run.
python3 - "$files" <<'PY'
import random, sys
for path, size, seed in [("test-default/r1/default.gguf", 3145728, 1),
                         ("test-light/r1/light.gguf", 4194304, 2),
                         ("test-embedder/r1/embedder.gguf", 2097152, 3)]:
    open(sys.argv[1] + "/" + path, "wb").write(random.Random(seed).randbytes(size))
PY
"$item" "$files/test-kb/kb1"

# 2. The test catalog: the same four items as the product's, with these files' sizes and digests.
python3 - "$files" "$work/catalog.json" <<'PY'
import hashlib, json, os, sys
files, out = sys.argv[1], sys.argv[2]
def entry(folder, revision, name):
    path = os.path.join(files, folder, revision, name)
    data = open(path, "rb").read()
    return {"name": name, "bytes": len(data), "sha256": hashlib.sha256(data).hexdigest()}
items = [
    ("default", "answer", "표준 모델 · 시험", "test-default", "r1", ["default.gguf"],
     {"gpuBytes": 16000000000, "unifiedBytes": 32000000000}),
    ("light", "answer", "가벼운 모델 · 시험", "test-light", "r1", ["light.gguf"],
     {"gpuBytes": 6000000000, "ramBytes": 16000000000}),
    ("embedder", "embedder", "출처 찾기 모델 · 시험", "test-embedder", "r1", ["embedder.gguf"], None),
    ("knowledge", "knowledge", "지식베이스 · 시험", "test-kb", "kb1",
     ["infra.sqlite", "infra_vectors.f16.npy", "NOTICE.txt"], None),
]
catalog = {"version": "pc-models-test", "base": "https://downloads.invalid/models", "items": []}
for id_, kind, title, folder, revision, names, needs in items:
    item = {"id": id_, "kind": kind, "title": title, "detail": "시험용 항목이에요.",
            "folder": folder, "revision": revision, "source": "test fixture",
            "files": [entry(folder, revision, n) for n in names]}
    if needs:
        item["needs"] = needs
    catalog["items"].append(item)
json.dump(catalog, open(out, "w"), ensure_ascii=False, indent=2)
PY

# 3. The stand-in llama-server's answer: a short Korean answer with one Terraform block, which the
#    Core checks with the real terraform.
cat > "$work/llama-script.json" <<'JSON'
{
  "chat": [{ "delayMs": 20, "pieces": [
    "S3 버킷은 `aws_s3_bucket` 리소스로 만들어요.\n\n",
    "```hcl\nresource \"aws_s3_bucket\" \"logs\" {\n",
    "  bucket = \"kovari-example-logs\"\n}\n```\n\n",
    "버킷 이름은 전 세계에서 하나뿐이어야 해요.\n"
  ]}],
  "complete": ["S3 버킷은 `aws_s3_bucket` 리소스로 만들어요."]
}
JSON

# 4. The servers.
python3 "$here/model-server.py" "$files" "$work/downloads.log" > "$work/model-server.out" 2>&1 &
pids+=($!)
model_port=$(port_of "$work/model-server.out")

export KOVARI_DATA_DIR=$work/data
export KOVARI_MODEL_BASE=http://127.0.0.1:$model_port/
export KOVARI_PC=$core
export LLAMA_SERVER=$llama
export FAKE_LLAMA_SCRIPT=$work/llama-script.json
export FAKE_LLAMA_RECORD=$work/llama-record.jsonl
unset INFRA_DATA KOVARI_UPDATE_URL KOVARI_UPDATE_ENDPOINT KOVARI_UPDATE_PUBKEY || true
"$bridge" "$work/catalog.json" "$page" > "$work/bridge.out" 2> "$work/bridge.err" &
pids+=($!)
bridge_port=$(port_of "$work/bridge.out")

# 5. The walk through the page.
set +e
ORIGIN=http://127.0.0.1:$bridge_port SHOTS=$shots DATA_DIR=$KOVARI_DATA_DIR \
    LLAMA_RECORD=$FAKE_LLAMA_RECORD UI_DIR=$root/ui \
    "$root/scripts/npm.sh" --node --test --test-reporter=spec "$here/full-stack.test.mjs"
status=$?
set -e
curl -s -X POST "http://127.0.0.1:$bridge_port/__quit" >/dev/null 2>&1 || true
if [ $status -ne 0 ]; then
    echo "--- bridge server stderr"; tail -n 40 "$work/bridge.err"
    echo "--- llama-server record"; tail -n 10 "$FAKE_LLAMA_RECORD" 2>/dev/null | cut -c1-300
    echo "--- downloads"; cat "$work/downloads.log" 2>/dev/null
    exit 1
fi

# 6. Optional (FULLSTACK_WINDOW=1): the same data folder in the real window of a kovari-desktop
#    build that embeds the test catalog. First run is done, so the window opens on the main screen
#    and starts the engine. The first build of that tree takes minutes, hence not by default.
if [ "${FULLSTACK_WINDOW:-0}" = 1 ]; then
    window_build=$build/tests/desktop/window-build
    mkdir -p "$window_build"
    cmp -s "$work/catalog.json" "$window_build/catalog.json" || cp "$work/catalog.json" "$window_build/catalog.json"
    cmake -S "$root" -B "$window_build" -DKOVARI_MODEL_CATALOG="$window_build/catalog.json" \
        -DKOVARI_BUILD_TESTS=OFF -DKOVARI_BUILD_BENCHMARKS=OFF >"$work/window-build.log" 2>&1 &&
        cmake --build "$window_build" -j3 --target kovari-desktop >>"$work/window-build.log" 2>&1 ||
        { echo "FAIL: the window build"; tail -n 30 "$work/window-build.log"; exit 1; }
    before=$(grep -c '^{"argv"' "$FAKE_LLAMA_RECORD")
    "$root/scripts/with-xvfb.sh" -s "-screen 0 1180x800x24" bash -c '
        "$1" >/dev/null 2>"$2/window-err.txt" &
        pid=$!
        for _ in $(seq 600); do
            [ "$(grep -c "^{\"argv\"" "$FAKE_LLAMA_RECORD")" -ge $(( $3 + 2 )) ] && break
            kill -0 $pid 2>/dev/null || break
            sleep 0.1
        done
        sleep 3
        import -window root "$4/10-window-main.png" 2>/dev/null
        kill -TERM $pid
        wait $pid; echo $? >"$2/window-rc.txt"
    ' _ "$window_build/src/app/kovari-desktop" "$work" "$before" "$shots"
    after=$(grep -c '^{"argv"' "$FAKE_LLAMA_RECORD")
    if [ "$(cat "$work/window-rc.txt" 2>/dev/null)" != 0 ] || [ "$after" -lt $((before + 2)) ]; then
        echo "FAIL: the window did not start the engine (starts $before -> $after)"
        tail -n 20 "$work/window-err.txt"; exit 1
    fi
fi
echo "full stack: all steps passed; screenshots in $shots"
