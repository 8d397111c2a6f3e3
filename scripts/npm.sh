#!/usr/bin/env bash
# Runs npm for the page on the Node.js and npm versions the project pins, whatever Debian ships
# (Debian 12 has Node 18.20 and npm 9.2; the page's tools need Node 20.19 or newer, and npm 9
# leaves out their native parts). The first run fetches both from the npm registry (the "node"
# package carries the real Node binary) with Debian's npm into ~/.cache/kovari; later runs reuse
# them. `scripts/npm.sh --node <arguments>` runs that Node instead of npm.
set -euo pipefail
node_version=22.23.3
npm_version=11.19.1
tools="${XDG_CACHE_HOME:-$HOME/.cache}/kovari/node-$node_version-npm-$npm_version"
if [ ! -x "$tools/node_modules/.bin/node" ] || [ ! -x "$tools/node_modules/.bin/npm" ]; then
    mkdir -p "$(dirname "$tools")"
    staging=$(mktemp -d "$tools.XXXXXX")
    echo '{"private": true}' >"$staging/package.json"
    (cd "$staging" && npm install --no-audit --no-fund --loglevel=error \
        "node@$node_version" "npm@$npm_version")
    "$staging/node_modules/.bin/node" --version >/dev/null
    rm -rf "$tools"
    chmod 755 "$staging"
    mv "$staging" "$tools"
fi
export PATH="$tools/node_modules/.bin:$PATH"
if [ "${1-}" = --node ]; then
    shift
    exec node "$@"
fi
exec npm "$@"
