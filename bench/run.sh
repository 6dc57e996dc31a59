#!/usr/bin/env bash
# Measures the toolset on the emulated reader against bare programs doing the same work, side by
# side in one run, prints the table of ratios and puts it into README.md between the markers
# "<!-- bench begin -->" and "<!-- bench end -->" (added at the end when absent).
#
#   bench/run.sh                 optimised build in build/bench (dev preset, test-only settings)
#   BENCH_BUILD_DIR=DIR bench/run.sh   use another build directory
#   BENCH_NO_README=1 bench/run.sh     print the table only
#
# Bounded: each measurement is stopped after its time limit; the whole run takes about a minute
# after the build.
set -euo pipefail

source "$(dirname "$0")/common.sh"
bench_configure
if ! grep -q '^benchmark_DIR:PATH=/' "$build/CMakeCache.txt"; then
  echo "bench/run.sh: Google Benchmark not found (install libbenchmark-dev)" >&2
  exit 1
fi
bench_build bench_ratios bench_inkpaint

emu="$build/emulator/reader-emu"
bin="$build/bin"
rows="$(mktemp)"
trap 'rm -f "$rows"' EXIT

measure() {  # LIMIT_SECONDS ARGS... : one line of bench_ratios output into the rows
  local limit="$1"
  shift
  if ! timeout --kill-after=5 "$limit" "$build/bench/bench_ratios" "$@" >>"$rows"; then
    echo "bench/run.sh: bench_ratios $1 failed or ran out of time" >&2
    exit 1
  fi
}
measure 120 usb "$emu" "$bin/usbfactory" "$build/bench/bench_usb_responder"
measure 180 flash "$emu" "$bin/inkprobe" "$build/bench/bench_flash_replay"
measure 120 keywrite "$emu" "$bin/usbfactory"

json="$(timeout --kill-after=5 120 "$build/bench/bench_inkpaint" --benchmark_format=json \
  --benchmark_min_time=0.1 --benchmark_repetitions=15 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true)"

table="$(BENCH_ROWS="$rows" BENCH_JSON="$json" python3 - <<'EOF'
import json, os

goals = {"usb-roundtrip": 1.3, "flashwrite": 1.5, "key-partition-write": 1.1,
         "key-partition-write-per-line-shell": 1.1, "inkpaint": 2.0}
titles = {
    "usb-roundtrip": "usbfactory version request vs bare responder on the same port",
    "flashwrite": "inkprobe flashwrite vs replay of its driver requests",
    "key-partition-write": "set-serial through usbfactory vs its command lines in a shell script",
    "key-partition-write-per-line-shell":
        "set-serial through usbfactory vs the script with one shell per command line",
}
lines = ["| Figure | Measured | Baseline | Ratio | Goal | Note |",
         "|---|---:|---:|---:|---:|---|"]

def row(title, measured, baseline, ratio, goal, note):
    verdict = "met" if ratio <= goal else "NOT met"
    lines.append(f"| {title} | {measured} | {baseline} | {ratio:.2f} | <= {goal} ({verdict}) | {note} |")

for line in open(os.environ["BENCH_ROWS"]):
    name, measured, baseline, ratio, note = line.rstrip("\n").split("\t")
    row(titles[name], f"{float(measured):.0f} us" if float(measured) > 1000 else f"{measured} us",
        f"{float(baseline):.0f} us" if float(baseline) > 1000 else f"{baseline} us",
        float(ratio), goals[name], note)

medians = {b["run_name"]: b["real_time"] for b in json.loads(os.environ["BENCH_JSON"])["benchmarks"]
           if b.get("aggregate_name") == "median"}
plain = medians["BM_PlainCopy"]
names = {"BM_GrayAndCopy": "makegray", "BM_PatternAndCopy/0/2": "makepattern rot 0, 16 levels",
         "BM_PatternAndCopy/1/2": "makepattern rot 1, 16 levels",
         "BM_PatternAndCopy/0/3": "makepattern rot 0, 4 levels",
         "BM_PatternAndCopy/1/1": "makepattern rot 1, 2 levels"}
for key, what in names.items():
    row(f"inkpaint {what} + write_img_to_fb vs memcpy of 614400 bytes",
        f"{medians[key] / 1000:.1f} us", f"{plain / 1000:.1f} us", medians[key] / plain,
        goals["inkpaint"], "median of 15 interleaved repetitions")
print("\n".join(lines))
EOF
)"

echo "$table"
bench_readme bench "Measured by \`bench/run.sh\` on $(date +%F) ($(uname -m), $(nproc) cores, optimised build). Each ratio compares two measurements made side by side in one run: medians of alternating rounds, and for inkpaint of randomly interleaved Google Benchmark repetitions. The goal is the largest ratio wanted.

$table"
