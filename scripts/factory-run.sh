#!/usr/bin/env bash
# A whole factory and service session on a fresh emulated reader, step by step with one
# PASS/FAIL line per step. Leaves every step's output, the panel pictures (PNG) and one HTML page
# that shows them in OUT_DIR.
#   scripts/factory-run.sh BUILD_DIR [OUT_DIR]
# The programs are taken from BUILD_DIR/bin, or from READER_TOOLS_DIR when that is set (an armhf
# build: reader-emu then runs them under qemu-user with READER_EMU_ARMHF_PRELOAD).
set -uo pipefail
build="$(cd "${1:?usage: factory-run.sh BUILD_DIR [OUT_DIR]}" && pwd)"
out="${2:-$build/demo}"
repo="$(cd "$(dirname "$0")/.." && pwd)"
emu="$build/emulator/reader-emu"
bin="${READER_TOOLS_DIR:-$build/bin}"
host_bin="$build/bin"
work="$out/work"
rm -rf "$out" && mkdir -p "$out" "$work"
out="$(cd "$out" && pwd)"
# The emulated readers live beside the page, unless that is under one of the reader's own paths
# (a checkout under /tmp), which the emulator refuses as a root: its registry says which.
readers="$out"
if ! "$emu" check-root "$out/reader" 2> /dev/null; then
  readers="$(mktemp -d /var/tmp/reader-demo.XXXXXX)"
fi
root="$readers/reader"
# The passcode this build was configured with (a TEST-ONLY value in the dev preset).
passcode="$(sed -n 's/^READER_UNLOCK_PASSCODE:STRING=//p' "$build/CMakeCache.txt")"
card_value=5A17C0DE

failures=0
steps=0
html_rows=""    # the summary table's rows
html_thumbs=""  # the panel pictures' thumbnails
html_steps=""   # one section per step

html_escape() { sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' -e 's/"/\&quot;/g'; }

# The command of a step as a user would type it: program paths and the reader's root shortened,
# the wrappers of this script spelt out.
shown_command() {
  local words=() word
  case "$1" in
    host) shift; words=(factoryhost --root READER "$@") ;;
    on_reader) shift; words=(reader-emu run READER -- "$@") ;;
    expect_fail) shift; echo "$(shown_command "$@")   (must fail)"; return ;;
    paint_on_white) shift; echo "$(shown_command on_reader "$bin/inkpaint" 16 clr) && $(shown_command on_reader "$bin/inkpaint" "$@")"; return ;;
    show_key_partition | flash_waveforms | verify_card_signature | provision_station)
      echo "$1   (a function of scripts/factory-run.sh)"; return ;;
    *) words=("$@") ;;
  esac
  local text=""
  for word in "${words[@]}"; do
    word="${word//$root/READER}"
    word="${word//$bin\//}"
    word="${word//$host_bin\//}"
    word="${word//$emu/reader-emu}"
    word="${word//$out\//}"
    case "$word" in
      *[[:space:]\'\"]* | "") text+=" '$word'" ;;
      *) text+=" $word" ;;
    esac
  done
  echo "${text# }"
}

# step NAME [--panel] [--expect TEXT] COMMAND...: runs the command, keeps its output, prints the
# verdict. A step passes when the command exits 0 and, with --expect, its output holds TEXT. With
# --panel the panel picture after the step is kept as a PNG.
step() {
  local name="$1"; shift
  local panel="" expect=""
  if [ "${1:-}" = "--panel" ]; then panel=yes; shift; fi
  if [ "${1:-}" = "--expect" ]; then expect="$2"; shift 2; fi
  steps=$((steps + 1))
  local id; id="$(printf 'step%02d' "$steps")"
  local log="$out/$id.log"
  local verdict status=0 got
  "$@" >"$log" 2>&1 || status=$?
  got="exit $status"
  if [ -n "$expect" ]; then
    if grep -qF -- "$expect" "$log"; then got+=", output holds \"$expect\""
    else got+=", \"$expect\" not in the output"; [ "$status" -ne 0 ] || status=1; fi
  else
    local last; last="$(grep -v '^[[:space:]]*$' "$log" | tail -n 1 | cut -c 1-100)"
    [ -z "$last" ] || got+=": $last"
  fi
  if [ "$status" -eq 0 ]; then
    verdict=PASS
    printf 'PASS  %s\n' "$name"
  else
    verdict=FAIL
    printf 'FAIL  %s (exit %d, see %s)\n' "$name" "$status" "$log"
    failures=$((failures + 1))
  fi
  local expected="exit 0"
  [ -z "$expect" ] || expected+=", output holds \"$expect\""
  local e_name e_cmd e_expected e_got
  e_name="$(printf '%s' "$name" | html_escape)"
  e_cmd="$(shown_command "$@" | html_escape)"
  e_expected="$(printf '%s' "$expected" | html_escape)"
  e_got="$(printf '%s' "$got" | html_escape)"
  html_rows+="<tr class=\"$verdict\"><td>$steps</td><td class=\"verdict\">$verdict</td><td>$e_name</td>"
  html_rows+="<td><code>$e_cmd</code></td><td>$e_expected</td><td>$e_got</td><td><a href=\"#$id\">step $steps</a></td></tr>"$'\n'
  local picture=""
  if [ -n "$panel" ] && "$emu" panel "$root" "$out/$id.png" >>"$log" 2>&1; then
    picture="<a href=\"$id.png\"><img src=\"$id.png\" alt=\"panel after step $steps: $e_name\"></a>"
    html_thumbs+="<figure><a href=\"$id.png\"><img src=\"$id.png\" alt=\"panel after step $steps\"></a>"
    html_thumbs+="<figcaption><a href=\"#$id\">$steps.</a> $e_name</figcaption></figure>"$'\n'
  fi
  html_steps+="<section id=\"$id\" class=\"$verdict\"><h3>$steps. $verdict &mdash; $e_name</h3>"
  html_steps+="<p><code>$e_cmd</code><br>expected: $e_expected; got: $e_got</p>"
  local shown; shown="$(head -c 6000 "$log" | html_escape)"
  html_steps+="<pre>${shown:-(no output)}</pre>$picture</section>"$'\n'
}

expect_fail() { ! "$@"; }
host() { "$host_bin/factoryhost" --root "$root" "$@"; }
on_reader() { "$emu" run "$root" -- "$@"; }
# A picture of its own: the panel keeps what earlier steps drew, so it is made white first.
paint_on_white() { on_reader "$bin/inkpaint" 16 clr && on_reader "$bin/inkpaint" "$@"; }

show_key_partition() {
  "$emu" mount "$root" cramfs /dev/mtdblock2 /opt1/keys || return 1
  (cd "$root/opt1/keys" && for f in *; do echo "== $f ($(stat -c %s "$f") bytes)"; od -A d -t x1 "$f"; done)
  "$emu" umount "$root" /opt1/keys
}

flash_waveforms() {
  "$build/tests/inkprobe/inkprobe_make_demo_files" "$work" || return 1
  ls -l "$work/cmd.bin" "$work/lut.bin"
  (cd "$work" && on_reader "$bin/inkprobe" flashwrite)
}

# The signature at the card's end must verify with the public half of the device key over the
# SHA-1 of the information block with the card value in bytes 4091 to 4094.
verify_card_signature() {
  local info="$work/info.bin" sig="$work/sig.bin" card="$root/dev/sdqvcard/sdqvb1"
  head -c 4096 "$root/dev/mtd3" > "$info"
  head -c 2048 "$info" | tail -c 1024 | tr -d '\000' > "$work/key.pem"
  openssl rsa -in "$work/key.pem" -pubout -out "$work/pub.pem" 2>/dev/null || return 1
  local bytes=$(( $(openssl rsa -in "$work/key.pem" -noout -text 2>/dev/null | sed -n 's/.*(\([0-9]*\) bit.*/\1/p') / 8 ))
  tail -c "$bytes" "$card" > "$sig"
  printf '%s' "$card_value" | sed 's/\(..\)\(..\)\(..\)\(..\)/\4\3\2\1/' | xxd -r -p > "$work/value.bin"
  { head -c 4091 "$info"; cat "$work/value.bin"; tail -c 1 "$info"; } > "$work/signed.bin"
  openssl sha1 -binary "$work/signed.bin" > "$work/digest.bin"
  openssl rsautl -verify -pubin -inkey "$work/pub.pem" -in "$sig" -out "$work/recovered.bin" 2>/dev/null || return 1
  echo "signature: $bytes bytes at the end of the card"
  echo "digest:    $(xxd -p "$work/digest.bin")"
  echo "recovered: $(xxd -p "$work/recovered.bin")"
  cmp "$work/digest.bin" "$work/recovered.bin"
}

# A factory station: more fresh readers provisioned at once from a SQLite ledger of serials and
# write IDs.
station_dir="$out/station"
station_ledger="$station_dir/ledger.db"
provision_station() {
  local ports=() i reader
  mkdir -p "$station_dir"
  "$host_bin/factoryhost" ledger init --ledger "$station_ledger" || return 1
  "$host_bin/factoryhost" ledger add-serials --ledger "$station_ledger" --batch DEMO \
    --prefix SN-DEMO- --first 1 --count 8 --width 6 || return 1
  for i in $(seq 1 8); do printf 'D0E0%012X\n' "$i"; done >"$station_dir/writeids.txt"
  "$host_bin/factoryhost" ledger add-writeids --ledger "$station_ledger" --batch DEMO \
    --file "$station_dir/writeids.txt" || return 1
  for i in 1 2 3 4; do
    reader="$readers/station-reader$i"
    "$emu" init "$reader" --sim="31015000000000$i 155500000$i 8901410321111850$i" || return 1
    PATH="$repo/emulator/scripts:$PATH" "$emu" run "$reader" -- "$bin/usbfactory" \
      >"$reader.out" 2>"$reader.err" &
    station_services+=($!)
    ports+=(--root "$reader")
  done
  printf '%s\n' "$passcode" >"$station_dir/passcode"
  "$host_bin/factoryhost" station --ledger "$station_ledger" --batch DEMO --station demo \
    --passcode-file "$station_dir/passcode" "${ports[@]}"
}

step "create a fresh emulated reader" "$emu" init "$root" \
  --sim="310150123456789 15551234567 8901410321111851072" --card-value="$card_value" --rsa-bits=1024
PATH="$repo/emulator/scripts:$PATH" "$emu" run "$root" -- "$bin/usbfactory" \
  >"$out/usbfactory.out" 2>"$out/usbfactory.err" &
service=$!
station_services=()
trap 'kill $service "${station_services[@]}" 2>/dev/null; wait 2>/dev/null' EXIT

# The protocol version each connection type answers.
versions=(01000000 01000010 00000000 01000000)
for type in 0 1 2 3; do
  step "USB: protocol version for connection type $type" --expect "${versions[$type]}" \
    host version "$type"
done
step "USB: connection request 1" --expect 0 host connect 1
step "USB: connection request 1 again" --expect 0 host connect 1
step "USB: connection request 0" --expect 0 host connect 0
step "USB: connection count (request 3)" --expect 1 host connect 3
step "USB: unlock with a wrong passcode is refused" --expect "device result -1" \
  expect_fail host unlock WRONG
step "USB: unlock with the deployment passcode" --expect unlocked host unlock "$passcode"
step "USB: write the serial number (32 bytes)" --expect "serial stored (32 bytes)" \
  host set-serial "SN-DEMO-000000000000000000000001"
step "USB: read the serial number" --expect SN-DEMO-000000000000000000000001 \
  host get-serial --text
step "USB: write the write ID" --expect "write ID stored" host set-writeid 0123456789ABCDEF
step "USB: read the write ID" --expect 0123456789ABCDEF host get-writeid
step "USB: read the SIM information" --expect 8901410321111851072 host sim
step "key partition: its files (serial, DES-enciphered data)" --expect "== serial (32 bytes)" \
  show_key_partition

step "inkprobe: program the waveform flash from generated files" --expect "data match!" \
  flash_waveforms
step "inkreg: dump the controller registers" --expect "Product Code (Read Only)" \
  on_reader "$bin/inkreg" d

# Generated pictures, put on the reader the way a technician copies them there.
python3 "$repo/scripts/make-bitmap.py" 400 300 "$root/tmp/picture.bmp"
python3 "$repo/scripts/make-bitmap.py" 1024 600 "$root/tmp/frame.bmp"
step "inkpaint: power on" on_reader "$bin/inkpaint" pon
step "inkpaint: white frame (mode 16)" --panel on_reader "$bin/inkpaint" 16 clr
step "inkpaint: 16-level pattern, rotation 0 (mode 16)" --panel on_reader "$bin/inkpaint" 16 pattern 0
step "inkpaint: 16-level pattern, rotation 1 (mode 16)" --panel on_reader "$bin/inkpaint" 16 pattern 1
step "inkpaint: gray level 8 (mode 4)" --panel on_reader "$bin/inkpaint" 4 gray 8
step "inkpaint: white frame, then a rectangle outline (mode 2)" --panel \
  paint_on_white 2 rect 100 100 400 250 0
step "inkpaint: white frame, then a filled rectangle, gray level 10 (mode 16)" --panel \
  paint_on_white 16 frect 600 300 300 200 10
step "inkpaint: white frame, then a generated bitmap 400 x 300 at 300,150 (mode 16)" --panel \
  paint_on_white 16 /tmp/picture.bmp 0 300 150
step "inkpaint: generated whole-frame bitmap, rotation 2 (mode 16)" --panel on_reader "$bin/inkpaint" 16 /tmp/frame.bmp 2
step "inkpaint: sleep" on_reader "$bin/inkpaint" poff

step "cardsign: sign the memory card" --expect Done. on_reader "$bin/cardsign"
step "openssl: verify the card signature" verify_card_signature

step "clocktool: set the clock" on_reader "$bin/clocktool" w /dev/rtc0 2026/12/18 09:30:00
step "clocktool: read the clock" --expect "2026/12/18 09:30" on_reader "$bin/clocktool" r /dev/rtc0

step "station: four more readers provisioned at once from a SQLite ledger" \
  --expect "Success: 4  Failure: 0" provision_station
step "station: the ledger's report of the batch (HTML and CSV)" --expect "batch DEMO: 4 readers, 4 verified" \
  "$host_bin/factoryhost" ledger report --ledger "$station_ledger" --batch DEMO \
  --html "$out/station-report.html" --csv "$out/station-report.csv"

cat > "$out/index.html" <<HTML
<!doctype html>
<html><head><meta charset="utf-8"><title>Factory run on the emulated reader</title>
<style>
body { font-family: sans-serif; margin: 1.5em; }
table.steps { border-collapse: collapse; font-size: 85%; width: 100%; }
table.steps th, table.steps td { border: 1px solid #ccc; padding: .2em .4em; text-align: left; vertical-align: top; }
table.steps th { background: #eee; }
table.steps code { white-space: pre-wrap; word-break: break-all; }
tr.PASS td.verdict { background: #d8f0d8; }
tr.FAIL td.verdict { background: #f6c8c8; font-weight: bold; }
.thumbs { display: grid; grid-template-columns: repeat(auto-fill, minmax(220px, 1fr)); gap: 1em; }
.thumbs figure { margin: 0; font-size: 85%; }
.thumbs img { width: 100%; border: 1px solid #888; }
section { border-left: 6px solid #4a4; padding: 0 1em; margin: 1.5em 0; max-width: 1100px; }
section.FAIL { border-color: #c33; }
section img { border: 1px solid #888; max-width: 100%; }
pre { background: #f4f4f4; padding: .5em; overflow-x: auto; font-size: 85%; }
</style></head><body>
<h1>Factory run on the emulated reader</h1>
<p id="summary">$((steps - failures)) passed, $failures failed.
The station's record of its readers: <a href="station-report.html">ledger report of batch DEMO</a>
(<a href="station-report.csv">CSV</a>). READER is the emulated reader's root, <code>$(printf '%s' "$root" | html_escape)</code>.</p>
<h2>Steps</h2>
<table class="steps" id="steps">
<thead><tr><th>#</th><th>result</th><th>what was checked</th><th>command</th><th>expected</th><th>got</th><th>details</th></tr></thead>
<tbody>
$html_rows</tbody>
</table>
<h2>Panel pictures</h2>
<div class="thumbs" id="pictures">
$html_thumbs</div>
<h2>Every step</h2>
$html_steps
</body></html>
HTML

echo
echo "$((steps - failures)) passed, $failures failed"
echo "pictures and the page: $out/index.html"
echo "the emulated readers: $readers"
[ "$failures" -eq 0 ]
