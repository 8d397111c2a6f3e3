#!/usr/bin/env bash
# Installs what is needed, builds, and runs kovari-pc with the given arguments (its usage without any).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
exec "${KOVARI_BUILD_DIR:-$root/build}/Core/KovariPC/kovari-pc" "$@"
