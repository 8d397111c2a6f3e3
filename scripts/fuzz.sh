#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) and
# runs each for a while, starting from its corpus in the tree, with its dictionary when it has one
# (Core/Fuzz/dict/<target>.dict, src/fuzz/dict/<target>.dict).
#
#   scripts/fuzz.sh [minutes per target, default 5] [target name ...]
#
# KOVARI_FUZZ_BUILD_DIR: the build folder (default build-fuzz); KOVARI_FUZZ_JOBS: parallel fuzzing
# processes per target (default 1); KOVARI_FUZZ_MAX_LEN: longest input (default 65536, so that
# functions called with long arguments, workflows with many jobs and long answers can appear);
# KOVARI_FUZZ_LEN_CONTROL: libFuzzer's -len_control (default 0: long inputs from the start instead
# of growing a few bytes at a time); KOVARI_BUILD_JOBS: compile jobs (default 3).
#
# Each run works in a folder of its own, <build>/fuzz-runs/<target>-<time>-<pid>/, which holds its
# log (and the worker logs with several jobs), so runs at the same time never overwrite each other.
# New inputs found go to <build>/fuzz-corpus/<target>; a crash, hang or blow-up leaves its input in
# <build>/fuzz-findings/. The script prints each run's statistics (executions, speed, coverage,
# peak memory, longest input). Put a reproducer (kept small) into the target's corpus folder so
# every build replays it as a test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KOVARI_FUZZ_BUILD_DIR:-$root/build-fuzz}"
minutes="${1:-5}"
shift || true
jobs="${KOVARI_FUZZ_JOBS:-1}"
max_len="${KOVARI_FUZZ_MAX_LEN:-65536}"
len_control="${KOVARI_FUZZ_LEN_CONTROL:-0}"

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

# The statistics of one run from its logs: the last status line of each process and the final
# counters.
print_stats() {
    local run="$1"
    for log in "$run"/*.log; do
        [ -f "$log" ] || continue
        local last
        last="$(grep -aE '^#[0-9]+' "$log" | tail -n 1 || true)"
        [ -n "$last" ] && echo "   $(basename "$log"): $last"
        grep -aE '^stat::' "$log" | sed 's/^/   /' || true
    done
}

status=0
for target in "${targets[@]}"; do
    seeds="$root/Core/Fuzz/corpus/$target"
    dict="$root/Core/Fuzz/dict/$target.dict"
    if [ ! -d "$seeds" ]; then
        seeds="$root/src/fuzz/corpus/$target"
        dict="$root/src/fuzz/dict/$target.dict"
    fi
    program="$(find "$build" -name "${target}Fuzz" -type f -perm -u+x | head -n 1)"
    run="$build/fuzz-runs/$target-$(date +%Y%m%d-%H%M%S)-$$"
    mkdir -p "$build/fuzz-corpus/$target" "$build/fuzz-findings" "$run"
    options=(-max_total_time=$((minutes * 60)) -rss_limit_mb=2048 -timeout=10 -max_len="$max_len"
             -len_control="$len_control" -artifact_prefix="$build/fuzz-findings/$target-"
             -print_final_stats=1)
    [ -f "$dict" ] && options+=(-dict="$dict")
    # With one job libFuzzer runs in this process and its log is run.log; with several, each
    # worker writes fuzz-<n>.log into the working folder: the run's own.
    [ "$jobs" -gt 1 ] && options+=(-jobs="$jobs" -workers="$jobs")
    echo "== $target ($minutes min, $run)"
    # -rss_limit_mb and -timeout turn memory blow-ups and hangs into findings as well.
    if ! (cd "$run" && "$program" "$build/fuzz-corpus/$target" "$seeds" "${options[@]}" \
        2>"$run/run.log"); then
        echo "   finding: see $run/run.log and $build/fuzz-findings/"
        status=1
    fi
    print_stats "$run"
done
exit "$status"
