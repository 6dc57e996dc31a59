#!/usr/bin/env bash
# The main job: builds everything and runs a factory session on a fresh emulated reader.
set -euo pipefail
cd "$(dirname "$0")"
scripts/ensure-deps.sh
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$(nproc)" >/dev/null
exec scripts/factory-run.sh build/dev
