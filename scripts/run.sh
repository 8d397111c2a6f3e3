#!/usr/bin/env bash
# Installs what is needed, builds, and starts kovari-desktop; with arguments, runs kovari-pc with them.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
build="${KOVARI_BUILD_DIR:-$root/build}"
if [ $# -gt 0 ]; then
    exec "$build/Core/KovariPC/kovari-pc" "$@"
fi
# In the build folder the Core is not beside the shell, so the shell is told where it is.
export KOVARI_PC="${KOVARI_PC:-$build/Core/KovariPC/kovari-pc}"
exec "$build/src/app/kovari-desktop"
