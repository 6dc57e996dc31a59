#!/usr/bin/env bash
# A factory session on a fresh emulated reader, step by step, one PASS/FAIL line per step.
#   scripts/factory-run.sh BUILD_DIR [OUT_DIR]
set -uo pipefail
build="$(cd "${1:?usage: factory-run.sh BUILD_DIR [OUT_DIR]}" && pwd)"
out="${2:-$build/demo}"
repo="$(cd "$(dirname "$0")/.." && pwd)"
emu="$build/emulator/reader-emu"
bin="$build/bin"
root="$out/reader"
rm -rf "$out" && mkdir -p "$out"
# The passcode this build was configured with (a TEST-ONLY value in the dev preset).
passcode="$(sed -n 's/^READER_UNLOCK_PASSCODE:STRING=//p' "$build/CMakeCache.txt")"
failures=0
steps=0

step() {  # step NAME COMMAND...: runs the command, keeps its output, prints the verdict
  local name="$1"; shift
  steps=$((steps + 1))
  local log="$out/step$(printf %02d $steps).log"
  if "$@" >"$log" 2>&1; then
    printf 'PASS  %s\n' "$name"
  else
    printf 'FAIL  %s (exit %d, see %s)\n' "$name" "$?" "$log"
    failures=$((failures + 1))
  fi
  sed 's/^/      /' "$log" | head -n 12
}

expect_fail() { ! "$@"; }
host() { "$bin/factoryhost" --root "$root" "$@"; }

step "create a fresh emulated reader" "$emu" init "$root" --sim="310150123456789 15551234567 8901410321111851072"
PATH="$repo/emulator/scripts:$PATH" "$emu" run "$root" -- "$bin/usbfactory" >"$out/usbfactory.out" 2>"$out/usbfactory.err" &
service=$!
trap 'kill $service 2>/dev/null; wait $service 2>/dev/null' EXIT

for type in 0 1 2; do
  step "protocol version for connection type $type" host version "$type"
done
step "connection request 1" host connect 1
step "connection count (request 3)" host connect 3
step "unlock with a wrong passcode is refused" expect_fail host unlock WRONG
step "unlock with the deployment passcode" host unlock "$passcode"
step "write the serial number (32 bytes)" host set-serial "SN-DEMO-000000000000000000000001"
step "read the serial number" host get-serial --text
step "write the write ID" host set-writeid 0123456789ABCDEF
step "read the write ID" host get-writeid
step "read the SIM information" host sim

echo
echo "$((steps - failures)) passed, $failures failed"
echo "output kept in $out"
[ "$failures" -eq 0 ]
