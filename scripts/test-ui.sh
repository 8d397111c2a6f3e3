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
"$npm" ci --no-audit --no-fund --loglevel=error
"$npm" run build
"$npm" test
"$npm" run e2e
