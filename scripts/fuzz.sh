#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) and
# runs each for a while, starting from its corpus in the tree.
#
#   scripts/fuzz.sh [minutes per target, default 5] [target name ...]
#
# KOVARI_FUZZ_BUILD_DIR: the build folder (default build-fuzz); KOVARI_FUZZ_JOBS: parallel fuzzing
# processes per target (default 1); KOVARI_FUZZ_MAX_LEN: longest input (default 8192);
# KOVARI_BUILD_JOBS: compile jobs (default 3). New inputs found go
# to <build>/fuzz-corpus/<target>; a crash leaves its input in <build>/fuzz-findings/. Put a
# reproducer (kept small) into the target's corpus folder so every build replays it as a test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KOVARI_FUZZ_BUILD_DIR:-$root/build-fuzz}"
minutes="${1:-5}"
shift || true
jobs="${KOVARI_FUZZ_JOBS:-1}"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOVARI_FUZZ=ON \
    -DKOVARI_BUILD_TESTS=OFF -DKOVARI_BUILD_BENCHMARKS=OFF -DKOVARI_BUILD_DESKTOP=OFF >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for dir in "$root"/Core/Fuzz/corpus/* "$root"/src/fuzz/corpus/*; do
        targets+=("$(basename "$dir")")
    done
fi
cmake --build "$build" -j"${KOVARI_BUILD_JOBS:-3}" --target "${targets[@]/%/Fuzz}"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
cd "$build"  # libFuzzer writes the logs of its workers into the working folder
status=0
for target in "${targets[@]}"; do
    seeds="$root/Core/Fuzz/corpus/$target"
    [ -d "$seeds" ] || seeds="$root/src/fuzz/corpus/$target"
    program="$(find "$build" -name "${target}Fuzz" -type f -perm -u+x | head -n 1)"
    mkdir -p "$build/fuzz-corpus/$target" "$build/fuzz-findings"
    echo "== $target ($minutes min)"
    # -rss_limit_mb and -timeout turn memory blow-ups and hangs into findings as well.
    if ! "$program" "$build/fuzz-corpus/$target" "$seeds" -max_total_time=$((minutes * 60)) \
        -jobs="$jobs" -workers="$jobs" -rss_limit_mb=2048 -timeout=10 -max_len="${KOVARI_FUZZ_MAX_LEN:-8192}" \
        -artifact_prefix="$build/fuzz-findings/$target-" -print_final_stats=1 \
        2>"$build/fuzz-findings/$target.log"; then
        echo "   finding: see $build/fuzz-findings/$target.log"
        status=1
    else
        grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$build/fuzz-findings/$target.log" || true
    fi
done
exit "$status"
