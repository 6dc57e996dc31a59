#!/usr/bin/env bash
# Builds everything and runs all tests (unit and end to end under the reader emulator).
#   ./run-tests.sh            the dev preset
#   ./run-tests.sh asan       Clang with AddressSanitizer + UndefinedBehaviorSanitizer
# READER_WERROR=ON turns warnings into errors (CI does). Build and test jobs: READER_JOBS, by
# default one per processor of the machine.
set -euo pipefail
cd "$(dirname "$0")"
case "${1:-}" in
  -h | --help)
    sed -n '2,6s/^# \{0,1\}//p' "$0"
    exit 0 ;;
  -*) echo "run-tests.sh: unknown option: $1 (--help tells the usage)" >&2; exit 2 ;;
esac
preset="${1:-dev}"
jobs="${READER_JOBS:-$(nproc)}"
scripts/ensure-deps.sh
cmake --preset "$preset" -DREADER_WERROR="${READER_WERROR:-OFF}" >/dev/null
cmake --build --preset "$preset" -j "$jobs"
ctest --preset "$preset" -j "$jobs"
