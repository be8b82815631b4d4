#!/usr/bin/env bash
# Longer fuzzing by hand: scripts/fuzz.sh <target> [seconds]
# Builds the fuzz targets (clang, libFuzzer, ASan, UBSan) and runs <target> (a name from
# fuzz/targets.cmake; `scripts/fuzz.sh list` lists them) for the given number of seconds
# (default 600) with its seeds and dictionary, in $ZEL_FUZZ_JOBS processes (default 1; the
# machine may be shared). It goes on past a finding, keeps what it learns in
# build/fuzz-corpus/<target>, writes findings to build/fuzz-artifacts/<target>/ and ends with
# the number of executions and of findings. Replay a finding with
#   build/bin/<target> build/fuzz-artifacts/<target>/crash-...
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZEL_BUILD_DIR:-$root/build}"
target="${1:-}"
seconds="${2:-600}"
jobs="${ZEL_FUZZ_JOBS:-1}"

names() { sed -n 's/^zel_add_fuzz_target(\([a-z0-9_]*\) .*/\1/p' "$root/fuzz/targets.cmake"; }
if [ -z "$target" ] || [ "$target" = list ] || ! names | grep -qx "$target"; then
    [ -n "$target" ] && [ "$target" != list ] && echo "no fuzz target named $target" >&2
    echo "usage: $0 <target> [seconds]; targets:" >&2
    names >&2
    [ "$target" = list ]
    exit
fi

ZEL_JOBS="${ZEL_JOBS:-2}" "$root/scripts/build.sh" zel_fuzz_targets >/dev/null
# The options, then the seed folders, as CTest runs the target (written by fuzz/CMakeLists.txt).
mapfile -t lines < "$build/fuzz/$target.options"
options=()
seeds=()
for line in "${lines[@]}"; do
    case "$line" in
        -*) options+=("$line") ;;
        *) seeds+=("$line") ;;
    esac
done
corpus="$build/fuzz-corpus/$target"
artifacts="$build/fuzz-artifacts/$target"
mkdir -p "$corpus" "$artifacts"
log="$artifacts/run-$(date -u +%Y%m%dT%H%M%SZ).log"
started="$artifacts/.started"
touch "$started"

# Fork mode: a finding ends one child, not the run.
cd "$artifacts"
set +e
ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}" "$build/bin/$target" -fork="$jobs" -ignore_crashes=1 \
    -ignore_timeouts=1 -ignore_ooms=1 -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "${options[@]}" "$corpus" "${seeds[@]}" 2>&1 | tee "$log" |
    grep --line-buffered -E '^#[0-9]+: |ERROR|==ERROR|Test unit written|INFO: exiting'
status=${PIPESTATUS[0]}
set -e

# The last progress line of fork mode: "#<executions>: cov: .. oom/timeout/crash: a/b/c time: ..".
last="$(grep -E '^#[0-9]+: ' "$log" | tail -1)"
executions="$(sed -n 's/^#\([0-9]*\):.*/\1/p' <<<"$last")"
findings="$(sed -n 's/.*oom\/timeout\/crash: \([0-9]*\/[0-9]*\/[0-9]*\).*/\1/p' <<<"$last")"
saved="$(find "$artifacts" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) -newer "$started" | wc -l)"
echo "$target: ${executions:-0} executions in $seconds s; oom/timeout/crash: ${findings:-0/0/0}; inputs kept: $saved in $artifacts; log $log"
exit "$status"
