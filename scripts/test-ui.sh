#!/usr/bin/env bash
# Installs what the page needs, builds it, runs its unit tests (Vitest, happy-dom) and then its
# end-to-end tests (node --test driving Debian's chromium against the built page on 127.0.0.1).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root/ui"

if [ ! -x /usr/bin/chromium ]; then
    echo "test-ui: installing chromium"
    export DEBIAN_FRONTEND=noninteractive
    apt-get -o DPkg::Lock::Timeout=900 update -qq
    apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends chromium
fi

npm ci --no-audit --no-fund --loglevel=error
npm run build
npx vitest run
node --test e2e/
