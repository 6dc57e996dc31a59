#!/usr/bin/env bash
# Measures the stripped size and the shared-library dependencies of each armhf program and
# writes the table into README.md between its markers.
#   bench/armhf-sizes.sh [ARMHF_BUILD_DIR]   (default build/armhf-test)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/armhf-test}"
strip=arm-linux-gnueabihf-strip
readelf=arm-linux-gnueabihf-readelf
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

table="$tmp/table.md"
{
  echo "| program | stripped size (bytes) | shared libraries |"
  echo "|---|---:|---|"
  for program in usbfactory inkpaint inkprobe inkreg cardsign clocktool; do
    binary="$build/bin/$program"
    [ -f "$binary" ] || { echo "missing $binary (build the armhf preset first)" >&2; exit 1; }
    "$strip" -o "$tmp/$program" "$binary"
    size=$(stat -c %s "$tmp/$program")
    needed=$("$readelf" -d "$binary" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p' | paste -sd ' ' -)
    echo "| \`$program\` | $size | $needed |"
  done
  lib="$build/tools/usbfactory/liblumusb.so"
  if [ -f "$lib" ]; then
    "$strip" -o "$tmp/liblumusb.so" "$lib"
    needed=$("$readelf" -d "$lib" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p' | paste -sd ' ' -)
    echo "| \`liblumusb.so\` | $(stat -c %s "$tmp/liblumusb.so") | $needed |"
  fi
} > "$table"

python3 - "$table" <<'PY'
import re, sys
table = open(sys.argv[1]).read()
text = open("README.md").read()
begin, end = "<!-- armhf-sizes begin -->", "<!-- armhf-sizes end -->"
block = begin + "\n" + table + end
if begin in text:
    text = re.sub(re.escape(begin) + ".*?" + re.escape(end), lambda m: block, text, flags=re.S)
else:
    text += "\n" + block + "\n"
open("README.md", "w").write(text)
PY
cat "$table"
