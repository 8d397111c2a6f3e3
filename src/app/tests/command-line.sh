#!/usr/bin/env bash
# kovari-desktop answers --help and --version on the terminal and exits 0 without opening a window:
# run with no display at all, where opening one would fail.
#   command-line.sh <kovari-desktop> <expected version>
set -uo pipefail
desktop=$1 version=$2
failed=0
check() {
    local what=$1 expected=$2 out code
    shift 2
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY timeout 60 "$desktop" "$@" 2>&1)
    code=$?
    if [ "$code" -ne 0 ] || [[ "$out" != *"$expected"* ]]; then
        echo "FAIL: $what: exit $code, output: $out"
        failed=1
    else
        echo "ok: $what"
    fi
}
check "--version" "kovari-desktop $version" --version
check "--help" "Usage: kovari-desktop [--help | --version]" --help
check "-h" "  --version    print the version and exit" -h
check "--help after a GTK option" "Usage: kovari-desktop" --display :99 --help
exit $failed
