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
# A nodedir in the user's npmrc (Debian's setups write nodedir=/usr) names another Node's headers,
# wrong for the pinned Node, and npm 11 warns of it at every run, so once per npm call of a build:
# npm reads the user's settings without it, from a private copy removed when npm ends.
userconfig="${NPM_CONFIG_USERCONFIG:-${npm_config_userconfig:-$HOME/.npmrc}}"
nodedir='^[[:space:]]*nodedir[[:space:]]*='
if [ -f "$userconfig" ] && grep -qE "$nodedir" "$userconfig"; then
    copy=$(mktemp)
    trap 'rm -f "$copy"' EXIT
    grep -vE "$nodedir" "$userconfig" >"$copy" || true
    unset npm_config_userconfig
    NPM_CONFIG_USERCONFIG="$copy" npm "$@"
    exit
fi
exec npm "$@"
