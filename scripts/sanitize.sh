#!/usr/bin/env bash
# Builds the Core and the desktop shell with clang under sanitizers in a folder of its own and runs
# the tests there: AddressSanitizer with UndefinedBehaviorSanitizer (the default), or
# ThreadSanitizer. Any report fails the test it came from. It compiles file by file (unity off),
# which also checks that every file includes what it uses.
#
#   scripts/sanitize.sh [address|thread] [ctest arguments ...]
#   scripts/sanitize.sh address -R 'Shell|Fuzz\.'     # only some tests
#
# KOVARI_SANITIZE_BUILD_DIR: the build folder (default build-asan or build-tsan);
# KOVARI_SANITIZE_TARGETS: the targets to build (default: everything);
# KOVARI_BUILD_JOBS: compile jobs (default 3); KOVARI_TEST_JOBS: tests at once (default 3).
# Other CMake options (-D...) can be given in KOVARI_SANITIZE_OPTIONS, e.g.
# "-DKOVARI_BUILD_DESKTOP=OFF" for the Core alone.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
kind="${1:-address}"
shift || true
case "$kind" in
address) suffix=asan ;;
thread) suffix=tsan ;;
*)
    echo "usage: $0 [address|thread] [ctest arguments ...]" >&2
    exit 2
    ;;
esac
build="${KOVARI_SANITIZE_BUILD_DIR:-$root/build-$suffix}"

# File by file (unity off): this build also checks that every file includes what it uses.
options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOVARI_WERROR=ON -DKOVARI_SANITIZE="$kind"
         -DKOVARI_BUILD_BENCHMARKS=OFF -DKOVARI_UNITY_BUILD=OFF)
if command -v ccache >/dev/null; then
    options+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
fi
# shellcheck disable=SC2206  # options are words
options+=(${KOVARI_SANITIZE_OPTIONS:-})
CC=clang CXX=clang++ cmake -S "$root" -B "$build" "${options[@]}" >/dev/null

targets=()
for target in ${KOVARI_SANITIZE_TARGETS:-}; do targets+=(--target "$target"); done
cmake --build "$build" -j"${KOVARI_BUILD_JOBS:-3}" "${targets[@]}"

# Reports end the program with an error, so the test fails and ctest shows the report.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"
cd "$build"
skip=()
# The window smoke test runs GTK, fontconfig and WebKitGTK, which are not built with the sanitizer:
# ThreadSanitizer cannot see how their threads hand data to each other and reports races inside
# them. The shell's own threads are covered by its tests and the full-stack test.
[ "$kind" = thread ] && skip=(-E '^DesktopWindowSmoke$')
ctest --output-on-failure -j"${KOVARI_TEST_JOBS:-3}" "${skip[@]}" "$@"
