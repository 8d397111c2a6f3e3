#!/usr/bin/env bash
# Prints the path of a llama-server built from the llama.cpp snapshot in ../shared/third_party,
# building it first when the cache has none (CPU only, about 10 CPU-minutes, once per machine).
#
#   scripts/llama-server.sh            the server's path
#   scripts/llama-server.sh --source   the extracted source folder (its gguf-py/ and models/)
#
# The cache is ${KOVARI_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kovari}/llama-<first 16 hex digits
# of the snapshot's sha256>/ with the source, build/ and status ("done <exit code>"). A lock
# in that folder lets parallel callers wait for one build instead of starting their own.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
snapshot="${KOVARI_LLAMA_SNAPSHOT:-$root/../shared/third_party/llama.cpp-050ee92.tar.xz}"
if [ ! -f "$snapshot" ]; then
    echo "llama-server.sh: no llama.cpp snapshot at $snapshot" >&2
    exit 1
fi
digest="$(sha256sum "$snapshot" | cut -c1-16)"
cache="${KOVARI_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kovari}/llama-$digest"
name="$(basename "$snapshot" .tar.xz)"
source="$cache/$name"
server="$cache/build/bin/llama-server"
mkdir -p "$cache"

ready() {
    if [ "${1:-}" = "--source" ]; then
        [ -f "$source/gguf-py/gguf/__init__.py" ]
    else
        [ -x "$server" ]
    fi
}

if ! ready "${1:-}"; then
    exec 9>"$cache/lock"
    flock 9
    if [ ! -f "$source/CMakeLists.txt" ]; then
        tar -xJf "$snapshot" -C "$cache"
    fi
    if [ "${1:-}" != "--source" ] && [ ! -x "$server" ]; then
        echo "llama-server.sh: building llama-server into $cache/build (once per machine)" >&2
        mkdir -p "$cache/build"
        rm -f "$cache/status"
        set +e
        (
            set -e
            # The tests' models are tiny, so -O1 serves them as well as -O3 for less compile
            # time; unity batches (llama-unity.cmake) and no ccache (the result is cached here)
            # take the build from about 32 to about 10 CPU-minutes.
            cmake -S "$source" -B "$cache/build" -DCMAKE_BUILD_TYPE=Release -DGGML_NATIVE=ON \
                -DCMAKE_C_FLAGS_RELEASE="-O1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" \
                -DCMAKE_PROJECT_llama.cpp_INCLUDE="$root/scripts/llama-unity.cmake" \
                -DGGML_CCACHE=OFF -DLLAMA_BUILD_UI=OFF -DLLAMA_BUILD_TESTS=OFF \
                -DLLAMA_BUILD_EXAMPLES=OFF -DLLAMA_BUILD_APP=OFF -DLLAMA_OPENSSL=OFF \
                -DLLAMA_CURL=OFF -DBUILD_SHARED_LIBS=OFF >"$cache/cfg.log" 2>&1
            cmake --build "$cache/build" --target llama-server -j"${KOVARI_LLAMA_JOBS:-$(nproc)}" \
                >"$cache/build.log" 2>&1
        )
        code=$?
        set -e
        echo "done $code" >"$cache/status"
        if [ "$code" -ne 0 ]; then
            echo "llama-server.sh: the build failed; see $cache/build.log" >&2
            exit 1
        fi
    fi
fi

if [ "${1:-}" = "--source" ]; then
    echo "$source"
else
    echo "$server"
fi
