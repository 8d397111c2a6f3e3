#!/usr/bin/env bash
# A nodedir in the user's npmrc made npm warn "Unknown user config" at every npm call of a build
# (twice for run.sh and package.sh); scripts/npm.sh reads the user's other settings without it,
# and leaves no copy of them behind.
#   npm-user-config.sh <source root>
set -uo pipefail
root=$1
cache="${XDG_CACHE_HOME:-$HOME/.cache}"
# Only with the pinned Node and npm already fetched: a test never goes to the registry.
ls -d "$cache"/kovari/node-*-npm-*/node_modules/.bin/npm >/dev/null 2>&1 ||
    { echo "SKIP: the pinned npm is not fetched yet"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/tmp" "$work/project"
printf 'fund=false\nnodedir=/usr\n  nodedir = /usr/local\nupdate-notifier=false\n' >"$work/home/.npmrc"
echo '{"name": "p", "private": true, "scripts": {"hello": "echo hello"}}' >"$work/project/package.json"
failed=0
out=$(cd "$work/project" && HOME=$work/home XDG_CACHE_HOME=$cache TMPDIR=$work/tmp \
    npm_config_userconfig= NPM_CONFIG_USERCONFIG= "$root/scripts/npm.sh" run hello 2>&1)
code=$?
[ $code -eq 0 ] || { echo "FAIL: npm.sh exit $code: $out"; failed=1; }
[[ $out == *hello* ]] || { echo "FAIL: the script did not run: $out"; failed=1; }
[[ $out != *nodedir* ]] || { echo "FAIL: npm still warns: $out"; failed=1; }
# The user's other settings still count.
fund=$(cd "$work/project" && HOME=$work/home XDG_CACHE_HOME=$cache TMPDIR=$work/tmp \
    npm_config_userconfig= NPM_CONFIG_USERCONFIG= "$root/scripts/npm.sh" config get fund 2>&1)
[ "$fund" = false ] || { echo "FAIL: the user's fund=false was lost: $fund"; failed=1; }
left=$(ls -A "$work/tmp" | grep -v '^node-compile-cache$')
[ -z "$left" ] || { echo "FAIL: left in the temporary folder: $left"; failed=1; }
grep -q nodedir "$work/home/.npmrc" || { echo "FAIL: the user's npmrc was changed"; failed=1; }
[ $failed -eq 0 ] && echo "ok: npm reads the user's settings without nodedir"
exit $failed
