#!/usr/bin/env bash
# kovari-desktop's command line: --help and --version are answered on the terminal with exit 0 and
# no window; any option or argument that is neither those nor GTK's own is refused on stderr with
# exit 2, with no display and with one (it used to be ignored when a display existed, and the
# window opened).
#   command-line.sh <kovari-desktop> <expected version>
set -uo pipefail
desktop=$1 version=$2
with_xvfb=$(cd "$(dirname "$0")/../../.." && pwd)/scripts/with-xvfb.sh
failed=0
# check <what> <code> <stdout|stderr> <expected text> <runner> arguments...; runner "none" runs
# without a display, "xvfb" with a display of its own.
check() {
    local what=$1 code=$2 stream=$3 expected=$4 runner=$5 out err got
    shift 5
    out=$(mktemp) err=$(mktemp)
    if [ "$runner" = xvfb ]; then
        timeout 120 "$with_xvfb" "$desktop" "$@" >"$out" 2>"$err"
    else
        env -u DISPLAY -u WAYLAND_DISPLAY timeout 60 "$desktop" "$@" >"$out" 2>"$err"
    fi
    got=$?
    local text
    if [ "$stream" = stdout ]; then text=$(cat "$out"); else text=$(cat "$err"); fi
    local other
    if [ "$stream" = stdout ]; then other=$(cat "$err"); else other=$(cat "$out"); fi
    if [ "$got" -ne "$code" ] || [[ "$text" != *"$expected"* ]] || [ -n "$other" ]; then
        echo "FAIL: $what ($runner): exit $got, stdout: $(cat "$out") stderr: $(cat "$err")"
        failed=1
    else
        echo "ok: $what ($runner)"
    fi
    rm -f "$out" "$err"
}
help="(kovari-desktop --help로 쓰는 법을 볼 수 있어요.)"
check "--version" 0 stdout "kovari-desktop $version" none --version
check "--help" 0 stdout "Usage: kovari-desktop [--help | --version]" none --help
check "-h" 0 stdout "  --version    print the version and exit" none -h
check "--help after a GTK option" 0 stdout "Usage: kovari-desktop" none --display :99 --help
check "--help names KOVARI_PC" 0 stdout "KOVARI_PC (the Core to run" none --help
for runner in none xvfb; do
    check "an unknown option" 2 stderr "kovari-desktop: 알 수 없는 옵션이에요: --frobnicate $help" \
        $runner --frobnicate
    check "a stray argument" 2 stderr "kovari-desktop: 받지 않는 인자예요: notes.txt $help" \
        $runner notes.txt
    check "a stray argument after a GTK option" 2 stderr "받지 않는 인자예요: extra" \
        $runner --name kovari extra
    check "a GTK option without its value" 2 stderr \
        "kovari-desktop: 옵션을 읽지 못했어요(Missing argument for --class)" $runner --class
done
# GTK's own options are taken: without a display the start stops for want of one, not for them.
check "a GTK option" 1 stderr "화면에 연결하지 못해서 창을 열 수 없어요" none --name kovari
# The help text fits 80 columns.
long=$(env -u DISPLAY "$desktop" --help | awk 'length($0) > 80')
[ -z "$long" ] || { echo "FAIL: help lines past 80 columns: $long"; failed=1; }
exit $failed
