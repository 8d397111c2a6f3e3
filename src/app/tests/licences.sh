#!/usr/bin/env bash
# Every piece of others' code in the programs is in both licence lists: the in-app list (the
# Debian packages ui/tools/notices.mjs reads, and the list it generated when the page was built)
# and debian/copyright. The code is read off the built programs: the libraries each one links
# (NEEDED, by the Debian package that holds the file), the C library of a statically linked one,
# and nlohmann-json, compiled in from its headers. libre2 and libarchive were once left out.
#   licences.sh <source root> <program>...
set -uo pipefail
root=$1
shift
for needed in readelf ldd dpkg-query file; do
    command -v $needed >/dev/null || { echo "SKIP: $needed missing"; exit 77; }
done
# Each library a program links, as the path the loader finds; a statically linked program holds
# the C library itself.
paths=()
for program in "$@"; do
    libraries=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    if [ -z "$libraries" ] && file -L "$program" | grep -q 'static'; then
        paths+=("$(ldd /bin/true | sed -n 's|.*libc\.so\.6 => \([^ ]*\).*|\1|p')")
    fi
    found=$(ldd "$program")
    for library in $libraries; do
        paths+=("$(sed -n "s|^[[:space:]]*$library => \([^ ]*\).*|\1|p" <<<"$found")")
    done
done
if grep -rqs '#include <nlohmann/json.hpp>' "$root/src" "$root/Core" "$root/System"; then
    paths+=(/usr/include/nlohmann/json.hpp)
fi
# Which package holds each file, whether dpkg knows it under /lib or /usr/lib: one dpkg query.
patterns=()
for path in "${paths[@]}"; do patterns+=("*/$(basename "$path")"); done
owners=$(dpkg-query -S "${patterns[@]}" 2>/dev/null)
packages=()
failed=0
for path in "${paths[@]}"; do
    exact=$(sed 's/[][\.*^$+?(){}|]/\\&/g' <<<"${path#/usr}")
    package=$(grep -E -m1 ": (/usr)?$exact\$" <<<"$owners" | cut -d: -f1)
    [ -n "$package" ] || { echo "FAIL: no package holds $path"; failed=1; continue; }
    packages+=("$package")
done
generated=$root/ui/src/licenses/notices.generated.json
for package in $(printf '%s\n' "${packages[@]}" | sort -u); do
    grep -q "'$package'" "$root/ui/tools/notices.mjs" ||
        { echo "FAIL: $package is not in ui/tools/notices.mjs"; failed=1; }
    [ ! -f "$generated" ] || grep -qF "\"deb:$package@" "$generated" ||
        { echo "FAIL: $package is not in the generated in-app list"; failed=1; }
    grep -qE "(^|[ ,(])$(sed 's/[.+]/\\&/g' <<<"$package")([ ,.)]|$)" "$root/src/app/packaging/copyright" ||
        { echo "FAIL: $package is not in debian/copyright"; failed=1; }
done
[ $failed -eq 0 ] && echo "ok: $(printf '%s\n' "${packages[@]}" | sort -u | tr '\n' ' ')in both lists"
exit $failed
