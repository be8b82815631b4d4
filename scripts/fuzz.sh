#!/usr/bin/env bash
# Longer fuzzing by hand: builds control_dispatch_fuzz (clang, libFuzzer, ASan, UBSan) and runs
# it for the given number of seconds (default 600) on all cores but one, keeping what it finds
# in build/fuzz-corpus. Crashes are written to build/fuzz-artifacts/; replay one with
#   build/bin/control_dispatch_fuzz build/fuzz-artifacts/crash-...
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZEL_BUILD_DIR:-$root/build}"
seconds="${1:-600}"
jobs="${ZEL_FUZZ_JOBS:-$(( $(nproc) > 1 ? $(nproc) - 1 : 1 ))}"

"$root/scripts/build.sh" zel_fuzz_targets
corpus="$build/fuzz-corpus"
artifacts="$build/fuzz-artifacts"
mkdir -p "$corpus" "$artifacts"

cd "$artifacts"
exec "$build/bin/control_dispatch_fuzz" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 \
    -print_final_stats=1 -jobs="$jobs" -workers="$jobs" -artifact_prefix="$artifacts/" \
    -dict="$root/fuzz/control_dispatch.dict" "$corpus" "$root/fuzz/corpus"
