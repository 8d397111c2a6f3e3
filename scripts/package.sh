#!/usr/bin/env bash
# Builds the Debian package from a Release build in build-release/ (or $KOVARI_BUILD_DIR):
# kovari-desktop, kovari-pc and kovari-guard (the guard every child of both runs under), stripped,
# built with Debian's hardening flags, in /usr/lib/kovari, without the tests and benchmarks.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
export KOVARI_BUILD_DIR="${KOVARI_BUILD_DIR:-$root/build-release}" KOVARI_BUILD_TYPE=Release
"$root/scripts/setup.sh"
# Debian's hardening flags (fortified functions, stack protector, full RELRO with immediate
# binding), as dpkg-buildflags gives them; given on every configure, so a build folder made
# without them gets them too.
flags() { (cd "$root" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"); }
"$root/scripts/build.sh" -DKOVARI_BUILD_TESTS=OFF -DKOVARI_BUILD_BENCHMARKS=OFF \
    "-DCMAKE_C_FLAGS=$(flags CPPFLAGS) $(flags CFLAGS)" \
    "-DCMAKE_CXX_FLAGS=$(flags CPPFLAGS) $(flags CXXFLAGS)" \
    "-DCMAKE_EXE_LINKER_FLAGS=$(flags LDFLAGS)" "-DCMAKE_SHARED_LINKER_FLAGS=$(flags LDFLAGS)"
(cd "$KOVARI_BUILD_DIR" && cpack)
# Without the guard beside them neither program can start a child: refuse such a package.
for package in "$KOVARI_BUILD_DIR"/kovari-desktop_*.deb; do
    listing="$(dpkg-deb -c "$package")"
    for program in kovari-desktop kovari-pc kovari-guard; do
        if ! grep -q "/usr/lib/kovari/$program\$" <<<"$listing"; then
            echo "$package lacks /usr/lib/kovari/$program" >&2
            exit 1
        fi
    done
done
