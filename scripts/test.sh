#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the C++ tests through CTest, then the page's.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KOVARI_BUILD_DIR:-$root/build}"
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
# Every C++ file and the page's sources as the formatters write them.
"$root/scripts/check-format.sh"
# A real llama-server for KovariRealLlamaTests: KOVARI_TEST_LLAMA_SERVER, else one built from the
# snapshot (once per machine); without one those tests skip.
if [ -z "${KOVARI_TEST_LLAMA_SERVER:-}" ] && llama="$("$root/scripts/llama-server.sh")"; then
    export KOVARI_TEST_LLAMA_SERVER="$llama"
fi
(cd "$build" && ctest --output-on-failure -j"$(nproc)")
if [ -f "$root/ui/package.json" ]; then
    "$root/scripts/test-ui.sh"
fi
