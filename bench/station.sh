#!/usr/bin/env bash
# Units per minute of the factory station on 1, 8 and 32 emulated readers against 1, 8 and 32
# times one reader's steps done bare, side by side in one run; prints the table and puts it into
# README.md between "<!-- station bench begin -->" and "<!-- station bench end -->".
#
#   bench/station.sh                    optimised build in build/bench
#   BENCH_BUILD_DIR=DIR bench/station.sh   use another build directory
#   BENCH_NO_README=1 bench/station.sh     print the table only
#   BENCH_ROUNDS=N                      rounds (default 5; the median is shown)
set -euo pipefail

source "$(dirname "$0")/common.sh"
bench_build bench_station

# Reader roots may not lie under the reader's own /tmp.
work="$(mktemp -d /var/tmp/bench-station.XXXXXX)"
trap 'rm -rf "$work"' EXIT
rows="$(timeout --kill-after=5 300 "$build/bench/bench_station" "$build/emulator/reader-emu" \
  "$build/bin/usbfactory" "$build/bin/factoryhost" "$top/emulator/scripts" "$work" \
  "${BENCH_ROUNDS:-5}")"

table="$(
  echo "Measured by \`bench/station.sh\` on $(date +%F) ($(uname -m), $(nproc) cores, optimised build, SQLite ledger). Median of ${BENCH_ROUNDS:-5} alternating rounds; the bare time is one reader's ten requests from one client with no ledger, and N times it is what N readers would take one after another."
  echo
  echo "| Readers | Station run | N x bare reader | Ratio | Units per minute |"
  echo "|---:|---:|---:|---:|---:|"
  while IFS=$'\t' read -r n station bare times perminute; do
    ratio="$(awk -v a="$station" -v b="$times" 'BEGIN { printf "%.2f", a / b }')"
    echo "| $n | $station ms | $times ms | $ratio | $perminute |"
  done <<<"$rows"
)"
echo "$table"
bench_readme "station bench" "$table"
