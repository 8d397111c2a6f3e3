#!/usr/bin/env bash
# Installs what the page needs, builds it, runs its unit tests (Vitest, happy-dom) and then its
# end-to-end tests (node --test driving Debian's chromium against the built page on 127.0.0.1).
# npm runs through scripts/npm.sh, on the Node and npm versions the project pins.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root/ui"

# Node and npm, Debian's chromium for the browser tests; WebKitGTK, Xvfb and ibus-hangul for the
# Hangul input check. All are in the project's package list.
"$root/scripts/setup.sh"

npm="$root/scripts/npm.sh"
# A clean install unless the build's page step has just made one from the same lock file.
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    "$npm" ci --no-audit --no-fund --loglevel=error
fi
"$npm" run build
"$npm" test
"$npm" run e2e
