#!/usr/bin/env bash
# The main job: builds everything and runs a factory session on a fresh emulated reader.
set -euo pipefail
cd "$(dirname "$0")"
usage() {
  cat <<'USAGE'
Usage: ./run-demo.sh [--help]

Builds the dev preset in build/dev, showing the progress, and runs a whole factory and
service session on fresh emulated readers: usbfactory driven by factoryhost, inkprobe, inkreg,
inkpaint, cardsign with openssl's check, clocktool and a four-reader factory station. Prints one
PASS/FAIL line per step and leaves the page build/dev/demo/index.html: a table of every step,
the panel pictures and each step's output. Installs missing Debian packages first
(scripts/ensure-deps.sh).

Exit status: 0 every step passed, 1 a step failed, 2 bad command line.
USAGE
}
case "$#:${1:-}" in
  0:) ;;
  1:-h | 1:--help) usage; exit 0 ;;
  *) echo "run-demo.sh: unknown argument: $*" >&2; usage >&2; exit 2 ;;
esac
scripts/ensure-deps.sh
echo "configuring build/dev (cmake --preset dev)"
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$(nproc)"
echo
exec scripts/factory-run.sh build/dev
