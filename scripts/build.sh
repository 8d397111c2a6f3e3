#!/usr/bin/env bash
# Configures and builds into build/ (or $KOVARI_BUILD_DIR): the targets given, else everything.
# Arguments starting with -D are CMake options for the configure step.
# The project's own builds treat warnings as errors; a consumer's plain cmake build does not.
# ccache, when installed, keeps compiled objects in its cache outside the clone (~/.cache/ccache),
# so a second clone on the same machine (CI) rebuilds quickly. KOVARI_JOBS sets the parallel jobs.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KOVARI_BUILD_DIR:-$root/build}"
options=(-DCMAKE_BUILD_TYPE="${KOVARI_BUILD_TYPE:-RelWithDebInfo}" -DKOVARI_WERROR=ON)
if command -v ccache >/dev/null; then
    options+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    # Paths under the clone are hashed relative to it, so clones in other folders share entries.
    export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
fi
targets=()
for argument in "$@"; do
    if [[ $argument == -D* ]]; then options+=("$argument"); else targets+=(--target "$argument"); fi
done
cmake -S "$root" -B "$build" "${options[@]}" >/dev/null
cmake --build "$build" -j"${KOVARI_JOBS:-$(nproc)}" "${targets[@]}"
