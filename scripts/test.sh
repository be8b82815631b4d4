#!/usr/bin/env bash
# Sets up, builds and runs every test. Extra arguments go to ctest (for example -L driver).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZEL_BUILD_DIR:-$root/build}"

"$root/scripts/setup.sh"
"$root/scripts/build.sh"

cd "$build"
# GUI tests need a display; without one the whole run gets a virtual X server.
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j "${ZEL_TEST_JOBS:-4}" "$@"
fi
exec ctest --output-on-failure -j "${ZEL_TEST_JOBS:-4}" "$@"
