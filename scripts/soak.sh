#!/usr/bin/env bash
# Soak of usbfactory under the emulator: 100,000 mixed requests from the factory host, then the
# stored values read back. Configures the dev preset (TEST-ONLY deployment values) into
# build/soak with the soak test enabled, builds what it needs and runs "ctest -L soak".
# Prints the request count, resident memory and open descriptors at start and end; exits
# non-zero when the soak fails.
#
#   scripts/soak.sh            SOAK_BUILD_DIR overrides build/soak, SOAK_JOBS the build jobs
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
build="${SOAK_BUILD_DIR:-$repo/build/soak}"
jobs="${SOAK_JOBS:-$(nproc)}"
cd "$repo"

mkdir -p "$build"
cmake --preset dev -B "$build" -DREADER_SOAK=ON > "$build/soak-configure.log" 2>&1 || {
    cat "$build/soak-configure.log" >&2
    exit 2
}
cmake --build "$build" -j "$jobs" --target robustness_soak_test usbfactory reader-emu \
    reader-emu-preload > "$build/soak-build.log" 2>&1 || {
    cat "$build/soak-build.log" >&2
    exit 2
}

log="$build/soak.log"
status=0
ctest --test-dir "$build" -L soak --output-on-failure -V > "$log" 2>&1 || status=$?
grep -E '^[0-9]+: soak:|Failure|FAILED|Passed|Failed|Timeout' "$log" | sed 's/^[0-9]*: //' || true
if [ "$status" -ne 0 ]; then
    echo "soak.sh: the soak failed (log: $log)" >&2
fi
exit "$status"
