#!/usr/bin/env bash
# clang-tidy (.clang-tidy) and cppcheck over the project's own code; fails on any finding.
#   scripts/static-analysis.sh [BUILD_DIR]   (a configured build with compile_commands.json)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/dev}"
[ -f "$build/compile_commands.json" ] || cmake --preset dev >/dev/null
# Largest first: the long ones do not end the run on one processor.
sources=$(git ls-files 'tools/*.cpp' 'emulator/*.cpp' 'host/*.cpp' | xargs ls -S)

echo "clang-tidy: $(echo "$sources" | wc -l) files"
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
# One file per run: clang-tidy 14 carries va_list state from one file into the next.
if ! echo "$sources" | xargs -P "$(nproc)" -n 1 clang-tidy -p "$build" --quiet >"$log" 2>&1; then
  grep -E 'warning:|error:' "$log" | sort -u
  echo "clang-tidy found problems" >&2
  exit 1
fi

echo "cppcheck"
cppcheck --enable=warning,performance,portability --inline-suppr --error-exitcode=1 --std=c++17 \
  --quiet -j "$(nproc)" --suppress=missingIncludeSystem \
  -I tools/usbfactory -I emulator/core -I emulator/devices -I "$build/generated" \
  tools emulator host
echo "clang-format"
git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format --dry-run --Werror
echo "static analysis: no findings"
