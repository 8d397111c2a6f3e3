#!/usr/bin/env bash
# Builds the Debian package from a Release build in build-release/ (or $KOVARI_BUILD_DIR):
# kovari-desktop and kovari-pc, stripped, without the tests and benchmarks.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
export KOVARI_BUILD_DIR="${KOVARI_BUILD_DIR:-$root/build-release}" KOVARI_BUILD_TYPE=Release
"$root/scripts/setup.sh"
"$root/scripts/build.sh" -DKOVARI_BUILD_TESTS=OFF -DKOVARI_BUILD_BENCHMARKS=OFF
(cd "$KOVARI_BUILD_DIR" && cpack)
