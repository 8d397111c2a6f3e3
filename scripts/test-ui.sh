#!/usr/bin/env bash
# Installs what the page needs, builds it, runs its unit tests (Vitest, happy-dom) and then its
# end-to-end tests (node --test driving Debian's chromium against the built page on 127.0.0.1).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root/ui"

# Debian's chromium for the browser tests; WebKitGTK, Xvfb and ibus-hangul for the Hangul input check.
wanted=(chromium xvfb dbus-daemon xdotool ibus ibus-hangul python3-gi gir1.2-webkit2-4.1)
missing=()
for pkg in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
if ((${#missing[@]})); then
    echo "test-ui: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get -o DPkg::Lock::Timeout=900 update -qq
    apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
fi

npm ci --no-audit --no-fund --loglevel=error
npm run build
npx vitest run
node --test e2e/
