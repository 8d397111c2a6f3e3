#!/usr/bin/env bash
# Checks the formatting of every C++ file the repository tracks (clang-format with the root
# .clang-format) and of the page's sources (Prettier, ui/.prettierrc.json); lists what differs and
# fails. `scripts/check-format.sh --fix` formats them instead.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
fix=false
[ "${1:-}" = --fix ] && fix=true
mapfile -t sources < <(git ls-files '*.cpp' '*.hpp' '*.h' '*.cc')
if $fix; then
    clang-format -i "${sources[@]}"
else
    clang-format --dry-run -Werror "${sources[@]}"
fi
if [ -d ui/node_modules ]; then
    if $fix; then
        (cd ui && ../scripts/npm.sh run --silent format)
    else
        (cd ui && ../scripts/npm.sh run --silent format:check)
    fi
fi
