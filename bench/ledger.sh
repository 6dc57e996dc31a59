#!/usr/bin/env bash
# Whole units per second (allocate, a reader's step events, marked written and verified) on a
# new ledger and on one aged with 10 million values of earlier batches, side by side; SQLite
# and PostgreSQL, 1 and 8 clients. Prints the table and puts it into README.md between
# "<!-- ledger bench begin -->" and "<!-- ledger bench end -->".
#
#   bench/ledger.sh                    optimised build in build/bench
#   BENCH_BUILD_DIR=DIR bench/ledger.sh    use another build directory
#   BENCH_NO_README=1 bench/ledger.sh      print the table only
#
# Bounded: aging each engine's ledger in bulk SQL (one to seven minutes each), eighty runs of
# 2 s each, and one import of a million write IDs.
set -euo pipefail

source "$(dirname "$0")/common.sh"
bench_build bench_ledger

rows="$(timeout --kill-after=5 1200 "$build/bench/bench_ledger")"
table="$(
  echo "Measured by \`bench/ledger.sh\` on $(date +%F) ($(uname -m), $(nproc) cores, optimised build)."
  echo "Each client has its own connection and runs whole units as a station does (allocate one"
  echo "serial and one write ID, log seven step events, mark written, mark verified) for 2 s. The"
  echo "aged ledger first holds 10 million values of 1,000 earlier batches, all verified, with"
  echo "their 5 million units and events; both engines write durably (fsync on each commit)."
  echo
  echo "Each figure is the median of five runs, new and aged alternately; the last column is the"
  echo "time of a unit on the aged ledger over its time on the new one. Most of a unit's time is"
  echo "the disk flushing its ten commits, which varies with the machine's other load."
  echo
  echo "The last three columns are the same without flushing commits to disk (SQLite"
  echo "\`synchronous = OFF\`, PostgreSQL \`synchronous_commit = off\`): the ledger's own work."
  echo
  echo "| Ledger | Clients | Units/s, new | Units/s, aged | Aged / new | No flush: new | aged | Aged / new |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|"
  grep -v '^import' <<<"$rows" | while IFS=$'\t' read -r engine clients fresh aged ratio f2 a2 r2; do
    echo "| $engine | $clients | $fresh | $aged | $ratio | $f2 | $a2 | $r2 |"
  done
  echo
  grep '^import' <<<"$rows" | while IFS=$'\t' read -r _ engine count seconds wait; do
    echo "\`ledger add-writeids\` of $count random write IDs into the aged $engine ledger took"
    echo "$seconds s; a station logging events beside it the whole time waited at most $wait ms"
    echo "for one (the import holds the write lock for one chunk of 5,000 values at a time)."
  done
)"
echo "$table"
bench_readme "ledger bench" "$table"
