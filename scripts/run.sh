#!/usr/bin/env bash
# Installs what is needed, builds what it runs, and starts kovari-desktop; with arguments, runs
# kovari-pc with them. The tests and benchmarks are left to test.sh.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
build="${KOVARI_BUILD_DIR:-$root/build}"
if [ $# -gt 0 ]; then
    "$root/scripts/build.sh" kovari-pc
    exec "$build/Core/KovariPC/kovari-pc" "$@"
fi
"$root/scripts/build.sh" kovari-desktop kovari-pc
# In the build folder the Core is not beside the shell, so the shell is told where it is.
export KOVARI_PC="${KOVARI_PC:-$build/Core/KovariPC/kovari-pc}"
exec "$build/src/app/kovari-desktop"
