#!/usr/bin/env bash
# Configures and builds everything into build/ (or $ZEL_BUILD_DIR).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZEL_BUILD_DIR:-$root/build}"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1 CCACHE_COMPRESS=1
jobs="${ZEL_JOBS:-$(nproc)}"
# The fuzz targets are a project of their own built by a nested cmake --build; it takes the same.
export CMAKE_BUILD_PARALLEL_LEVEL="$jobs"

# ZEL_DEBUG_INFO=0 builds the same optimised code without debug information: a fifth less compile
# time, for runs that only test (CI sets it). It applies when the build folder is first configured.
configure=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ "${ZEL_DEBUG_INFO:-1}" = "0" ]; then
    configure+=("-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG")
fi
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja "${configure[@]}" >/dev/null
fi
# Plain arguments name targets; anything else goes to cmake --build as it is.
args=()
for a in "$@"; do
    case "$a" in
        -*) args+=("$a") ;;
        *) args+=(--target "$a") ;;
    esac
done
cmake --build "$build" -j "$jobs" "${args[@]}"
