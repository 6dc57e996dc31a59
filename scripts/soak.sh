#!/usr/bin/env bash
# Soak of usbfactory under the emulator: 100,000 mixed requests from the factory host, then the
# stored values read back. Builds the soak program and what it needs in a configured build tree
# (build/dev by default; configured with the dev preset, TEST-ONLY deployment values, when it is
# not yet) and runs it. Prints the request count, resident memory and open descriptors at start
# and end; exits non-zero when the soak fails.
#
#   scripts/soak.sh [BUILD_DIR]      SOAK_JOBS: build jobs (default: one per processor)
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath -m "${1:-$repo/build/dev}")"
jobs="${SOAK_JOBS:-$(nproc)}"
# A stuck service must not hold the soak for ever (the test itself takes a few minutes).
limit_seconds=900
cd "$repo"

if [ ! -f "$build/CMakeCache.txt" ]; then
    mkdir -p "$build"
    cmake --preset dev -B "$build" > "$build/soak-configure.log" 2>&1 || {
        cat "$build/soak-configure.log" >&2
        exit 2
    }
fi
cmake --build "$build" -j "$jobs" --target robustness_soak_test usbfactory reader-emu \
    reader-emu-preload > "$build/soak-build.log" 2>&1 || {
    cat "$build/soak-build.log" >&2
    exit 2
}

log="$build/soak.log"
status=0
timeout "$limit_seconds" "$build/tests/robustness/robustness_soak_test" > "$log" 2>&1 || status=$?
grep -E '^soak:|Failure|FAILED|PASSED' "$log" || true
if [ "$status" -eq 124 ]; then
    echo "soak.sh: the soak did not end within $limit_seconds s (log: $log)" >&2
elif [ "$status" -ne 0 ]; then
    echo "soak.sh: the soak failed (log: $log)" >&2
fi
exit "$status"
