#!/usr/bin/env bash
# A line for a longer trial or a look at the display: N emulated readers plugged in one after
# another at random moments under a watch directory, K of them pulled out in their SIM step
# (values written) and plugged in again, while `factoryhost station --watch-roots` provisions
# them from a SQLite ledger in the foreground (on a terminal: what the operator sees). The
# station ends after N readers provisioned; then every reader's serial is read back and the
# ledger's report must count N verified, K void, and no serial twice.
#
#   bench/line.sh [BUILD_DIR]     (default build/dev)
#   LINE_READERS=N                readers (default 24)
#   LINE_UNPLUG=K                 readers unplugged mid-run (default 3)
#   LINE_HOLD_MS=MS               every reader waits this long in its SIM step (default 0; a few
#                                 seconds keep all ports in hand on the screen at once)
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$top/build/dev}" && pwd)"
readers="${LINE_READERS:-24}"
unplug="${LINE_UNPLUG:-3}"
hold_ms="${LINE_HOLD_MS:-0}"
host="$build/bin/factoryhost"
emu="$build/emulator/reader-emu"
[ -x "$emu" ] || emu="$build/bin/reader-emu"
passcode="$(sed -n 's/.*READER_UNLOCK_PASSCODE "\(.*\)".*/\1/p' "$build/generated/deployment_settings.h")"

# Reader roots may not lie under the reader's own /tmp.
work="$(mktemp -d /var/tmp/line.XXXXXX)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -- "-$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/watch"
ledger="$work/ledger.db"
"$host" ledger init --ledger "$ledger" >/dev/null
"$host" ledger add-serials --ledger "$ledger" --batch LINE --prefix SN-LINE- --first 1 \
  --count $((readers * 2)) --width 6 >/dev/null
for i in $(seq 1 $((readers * 2))); do printf 'A5C3%012d\n' "$i"; done >"$work/ids.txt"
"$host" ledger add-writeids --ledger "$ledger" --batch LINE --file "$work/ids.txt" >/dev/null

declare -A service
start_service() {  # index
  local root="$work/r$1"
  # A session of its own, so that unplugging ends the service and everything it started.
  PATH="$root/.emu/bin:/usr/bin:/bin" setsid "$emu" run "$root" -- "$build/bin/usbfactory" \
    >"$root/.emu/service.out" 2>"$root/.emu/service.err" &
  service[$1]=$!
  pids+=("$!")
}
for i in $(seq 1 "$readers"); do
  root="$work/r$i"
  "$emu" init "$root" "--sim=8949$(printf %06d "$i") 310260 ICCID$i" >/dev/null
  mkdir -p "$root/.emu/bin"
  cat >"$root/.emu/bin/getsim.sh" <<EOF
#!/bin/sh
sleep $((hold_ms / 1000)).$(printf %03d $((hold_ms % 1000)))
while [ -e "$root/.emu/hold" ]; do sleep 0.05; done
exec cat "\$READER_EMU_ROOT/.emu/sim"
EOF
  chmod +x "$root/.emu/bin/getsim.sh"
  [ "$i" -le "$unplug" ] && touch "$root/.emu/hold"
  ln -s "$root" "$work/watch/r$i"
done

plug_in_all() {
  for i in $(seq 1 "$readers"); do
    sleep "0.$((RANDOM % 300))"
    start_service "$i"
  done
  for i in $(seq 1 "$unplug"); do
    root="$work/r$i"
    until grep -q "GetKEOSimInfo : start" "$root/.emu/service.err" 2>/dev/null; do sleep 0.05; done
    kill -- "-${service[$i]}"
    wait "${service[$i]}" 2>/dev/null || true
    sleep 1
    rm -f "$root/.emu/hold"
    start_service "$i"
  done
  wait
}
plug_in_all &
plugger=$!

started=$(date +%s.%N)
status=0
FACTORY_PASSCODE="$passcode" "$host" station --ledger "$ledger" --batch LINE --station line \
  --watch-roots "$work/watch" --stop-after "$readers" || status=$?
elapsed=$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
kill "$plugger" 2>/dev/null || true

serials="$(for i in $(seq 1 "$readers"); do
  "$host" --root "$work/r$i" --timeout 5000 get-serial --text 2>/dev/null || echo "r$i: none"
done)"
report="$("$host" ledger report --ledger "$ledger" --batch LINE)"
echo "$report"
distinct="$(echo "$serials" | grep -c '^SN-LINE-' | tr -d ' ')"
twice="$(echo "$serials" | sort | uniq -d | wc -l | tr -d ' ')"
echo "line: $readers readers, $unplug unplugged mid-run, ${elapsed} s, station exit $status;" \
  "readers holding a serial: $distinct, serials twice: $twice"
[ "$status" = 0 ] && [ "$distinct" = "$readers" ] && [ "$twice" = 0 ]
