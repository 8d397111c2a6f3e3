#!/usr/bin/env bash
# The real window under Xvfb: the self-test page drives the bridge (commands, events, refusals,
# navigation lock), closing the window stops a fake Core, a broken data folder stops start-up, and
# the real page is shown and photographed.
#   desktop-smoke.sh <kovari-desktop-selftest> <kovari-desktop> <out-dir>
set -uo pipefail
selftest=$1 desktop=$2 out=$3
with_xvfb=$(cd "$(dirname "$0")/../../.." && pwd)/scripts/with-xvfb.sh
for needed in Xvfb xauth mcookie python3; do
    command -v $needed >/dev/null || { echo "SKIP: $needed missing"; exit 77; }
done
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export INPUTS=$work/inputs.txt KOVARI_DATA_DIR=$work/data KOVARI_PC=$work/fake-core
unset LLAMA_SERVER KOVARI_UPDATE_URL
cat > "$KOVARI_PC" <<'CORE'
#!/bin/sh
echo '{"ev":"hello","version":1}'
while IFS= read -r line; do
  printf '%s\n' "$line" >> "$INPUTS"
  [ "$line" = '{"op":"stop"}' ] && exit 0
  echo '{"ev":"got"}'
done
CORE
chmod +x "$KOVARI_PC"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# Waits are on conditions; their bounds (in tenths of a second) only catch a hang, far above what
# a loaded two-core machine needs, and each ends as soon as the program it waits on has ended.
# Exported for the scripts run under Xvfb.
export HANG=1200
# Waits until a window named KOVARI is mapped, or until the program (pid $1) has ended.
await_window() {
    for i in $(seq $HANG); do
        xwininfo -root -tree | grep -q '"KOVARI"' && return 0
        kill -0 "$1" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}
# Photographs the screen into $2 once it shows more than $3 colours (drawn, not blank), or until
# the program (pid $1) has ended.
photograph() {
    for i in $(seq $HANG); do
        import -window root "$2" 2>/dev/null &&
            [ "$(identify -format %k "$2" 2>/dev/null || echo 0)" -gt "$3" ] && return 0
        kill -0 "$1" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}
export -f await_window photograph

# 1. The self-test page through the real bridge; the window closes itself when done.
"$with_xvfb" -s "-screen 0 1400x1000x24" bash -c '
    "$1" >"$2/out.txt" 2>"$2/err.txt" &
    pid=$!
    for i in $(seq $HANG); do
        grep -q "\"op\":\"tools\"" "$INPUTS" 2>/dev/null && break
        kill -0 $pid 2>/dev/null || break
        sleep 0.1
    done
    # Photographed once drawn (the page closes the window itself when its checks are done, so its
    # size is read in step 4, from a window that stays until it is told to close).
    photograph $pid "$3/selftest.png" 8
    for i in $(seq $HANG); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
    wait $pid; echo $? >"$2/rc.txt"
' _ "$selftest" "$work" "$out"
cp "$work/err.txt" "$out/selftest-stderr.txt" 2>/dev/null
[ "$(cat "$work/rc.txt" 2>/dev/null)" = 0 ] || fail "self-test program exit $(cat "$work/rc.txt" 2>/dev/null)"
grep -q 'navigation refused: http://127.0.0.1:8123/' "$work/err.txt" || fail "navigation away was not refused"
[ "$(tail -n1 "$INPUTS")" = '{"op":"stop"}' ] || fail "closing the window did not send the stop line"
report=$(grep '^SELFTEST ' "$work/out.txt" | head -n1 | cut -d' ' -f2-)
[ -n "$report" ] || fail "no self-test report"
python3 - "$report" <<'PY' || failures=$((failures + 1))
import json, os, sys
r = json.loads(sys.argv[1])
problems = []
def check(ok, what):
    if not ok: problems.append(what)
check("error" not in r, "page error: %s" % r.get("error"))
info = r.get("appInfo", {})
check(info.get("version") == os.environ["KOVARI_EXPECTED_VERSION"] and info.get("os") == "linux", "app_info: %s" % info)
check(r.get("appInfoKeys") == ["version", "os", "dataDir", "modelsDir", "knowledgeDir", "llamaServer", "core", "catalogVersion", "installed", "updates", "settingsSetAside"], "app_info key order")
check(r.get("settings", {}).get("theme") == "night", "get_settings: %s" % r.get("settings"))
evs = [e.get("ev") for e in r.get("events", [])]
check(evs[:2] == ["hello", "got"], "core events in order: %s" % evs)
for name, text in r.get("refused", {}).items():
    check("not allowed" in text, "%s was not refused: %s" % (name, text))
check("not an http or https address" in r.get("openFile", ""), "file: link opened: %s" % r.get("openFile"))
check(r.get("badCommand") == "보낼 수 없는 요청이에요: stop", "core_send stop: %s" % r.get("badCommand"))
check("call refused" in str(r.get("keyless")), "a call without the key was answered: %s" % r.get("keyless"))
check(str(r.get("location", "")).startswith("kovari://localhost/"), "page navigated away: %s" % r.get("location"))
check(r.get("secure") is True, "not a secure context")
check(r.get("styled") == "rgb(230, 233, 242)", "the style sheet was not applied: %s" % r.get("styled"))
for p in problems: print("FAIL:", p)
sys.exit(1 if problems else 0)
PY

# 2. A data folder that cannot be created stops start-up with a native dialog that says, in
# Korean, which folder, why and what to do (the same words on standard error); its 닫기 button
# ends the program with status 1. Once it used to end at once with English words on stderr only.
: > "$work/file"
# In the C locale, where the system's own error texts are English: the reason is said in Korean.
LC_ALL=C KOVARI_DATA_DIR=$work/file/data "$with_xvfb" -s "-screen 0 1000x700x24" bash -c '
    "$1" >/dev/null 2>"$2/setup-err.txt" &
    pid=$!
    await_window $pid
    photograph $pid "$3/setup-failed.png" 8
    kill -0 $pid 2>/dev/null && echo shown >"$2/dialog.txt"
    # Return presses the focused 닫기 button.
    dialog=$(xdotool search --name "^KOVARI\$" | head -n1)
    [ -n "$dialog" ] && xdotool windowfocus --sync "$dialog" key Return
    for i in $(seq $HANG); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
    kill -0 $pid 2>/dev/null && kill -TERM $pid
    wait $pid; echo $? >"$2/setup-rc.txt"
' _ "$selftest" "$work" "$out"
cp "$work/setup-err.txt" "$out/setup-failed-stderr.txt" 2>/dev/null
[ -s "$work/dialog.txt" ] || fail "no dialog was shown for a data folder that cannot be made"
[ "$(cat "$work/setup-rc.txt" 2>/dev/null)" = 1 ] ||
    fail "start-up with a broken data folder: exit $(cat "$work/setup-rc.txt" 2>/dev/null)"
for words in "KOVARI를 시작하지 못했어요" "데이터 폴더를 만들지 못했어요: $work/file/data" \
    "(경로 중간에 폴더가 아닌 것이 있어요, 오류 번호 20)" "폴더가 있어야 할 자리에 파일이 있어요: $work/file" \
    "KOVARI_DATA_DIR"; do
    grep -qF "$words" "$work/setup-err.txt" || fail "no \"$words\" on stderr: $(cat "$work/setup-err.txt")"
done
! grep -q "Not a directory" "$work/setup-err.txt" || fail "the system's English words on stderr"

# 3. A Core that ignores the stop line (and SIGTERM) is killed about 5 s after the window closes.
cat > "$work/stubborn-core" <<'CORE'
#!/bin/sh
trap '' TERM
echo $$ > "$INPUTS.pid"
echo '{"ev":"hello","version":1}'
while IFS= read -r line; do echo '{"ev":"got"}'; done
while :; do sleep 1; done
CORE
chmod +x "$work/stubborn-core"
start=$(date +%s)
KOVARI_PC=$work/stubborn-core "$with_xvfb" "$selftest" >/dev/null 2>&1
elapsed=$(( $(date +%s) - start ))
core_pid=$(cat "$INPUTS.pid" 2>/dev/null)
[ -n "$core_pid" ] || fail "the stubborn Core never started"
if [ -n "$core_pid" ] && kill -0 "$core_pid" 2>/dev/null; then
    fail "the stubborn Core is still running"; kill -KILL "$core_pid"
fi
[ "$elapsed" -ge 5 ] || fail "the stubborn Core was not given its 5 s ($elapsed s)"

# 4. The real page in the real program; SIGTERM closes the window the normal way. Everything it
# writes is in its data folder: the web view's storage used to go to two folders of its own.
: > "$INPUTS"
mkdir -p "$work/home"
HOME=$work/home XDG_DATA_HOME= XDG_CACHE_HOME= XDG_CONFIG_HOME= \
"$with_xvfb" -s "-screen 0 1400x1000x24" bash -c '
    "$1" >/dev/null 2>"$2/real-err.txt" &
    pid=$!
    # The stop handler is in place before the window is made, so a mapped window means SIGTERM
    # is handled. The photograph waits until the page has drawn (many colours, not a blank view).
    for i in $(seq $HANG); do
        xwininfo -root -tree | grep "\"KOVARI\"" >"$2/windows.txt" && break
        kill -0 $pid 2>/dev/null || break
        sleep 0.1
    done
    photograph $pid "$3/page.png" 64
    kill -TERM $pid
    for i in $(seq $HANG); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
    wait $pid; echo $? >"$2/real-rc.txt"
' _ "$desktop" "$work" "$out"
grep -q '1180x800' "$work/windows.txt" || fail "window is not 1180x800: $(cat "$work/windows.txt")"
[ "$(cat "$work/real-rc.txt" 2>/dev/null)" = 0 ] || fail "kovari-desktop exit $(cat "$work/real-rc.txt" 2>/dev/null): $(tail -n5 "$work/real-err.txt")"
[ -d "$KOVARI_DATA_DIR/webview" ] || fail "the web view's storage is not in the data folder"
outside=$(find "$work/home" -iname '*kovari*')
[ -z "$outside" ] || fail "written outside the data folder: $outside"

if [ $failures -ne 0 ]; then echo "$failures failed"; exit 1; fi
echo "desktop smoke: all checks passed; screenshots in $out"
