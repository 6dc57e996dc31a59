#!/usr/bin/env bash
# Ledger allocations per second, SQLite and PostgreSQL, 1 and 8 clients; prints the table and
# puts it into README.md between "<!-- ledger bench begin -->" and "<!-- ledger bench end -->".
#
#   bench/ledger.sh                    optimised build in build/bench
#   BENCH_BUILD_DIR=DIR bench/ledger.sh    use another build directory
#   BENCH_NO_README=1 bench/ledger.sh      print the table only
#
# Bounded: four cases of 4 s each plus filling the pools, about a minute in all.
set -euo pipefail

source "$(dirname "$0")/common.sh"
bench_build bench_ledger

rows="$(timeout --kill-after=5 180 "$build/bench/bench_ledger")"
table="$(
  echo "Measured by \`bench/ledger.sh\` on $(date +%F) ($(uname -m), $(nproc) cores, optimised build)."
  echo "Each client has its own connection and allocates (one serial and one write ID, one"
  echo "transaction) from one pool for 4 s; both engines write durably (fsync on each commit)."
  echo
  echo "| Ledger | Clients | Allocations | Seconds | Allocations per second |"
  echo "|---|---:|---:|---:|---:|"
  while IFS=$'\t' read -r engine clients count seconds rate; do
    echo "| $engine | $clients | $count | $seconds | $rate |"
  done <<<"$rows"
)"
echo "$table"
bench_readme "ledger bench" "$table"
