#!/usr/bin/env bash
# Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/. The inputs are made
# here from the input layouts described at the top of each target; rerun after changing one.
set -euo pipefail

corpus="$(cd "$(dirname "$0")" && pwd)/corpus"

# Bytes from hexadecimal text ("55 53 42 43").
hex() { for b in "$@"; do printf "\\x$b"; done; }
u8() {
    local h
    printf -v h '%02x' "$(($1 & 255))"
    printf "\\x$h"
}
le16() { u8 "$1"; u8 "$(($1 >> 8))"; }
le32() { u8 "$1"; u8 "$(($1 >> 8))"; u8 "$(($1 >> 16))"; u8 "$(($1 >> 24))"; }
zeros() { head -c "$1" /dev/zero; }
# The arguments joined by NUL bytes.
nul_joined() {
    local sep=""
    for a in "$@"; do
        printf "$sep%s" "$a"
        sep='\0'
    done
}

seed() {  # seed TARGET NAME < bytes
    mkdir -p "$corpus/$1"
    cat > "$corpus/$1/$2"
}

# --- fuzz_usb_requests: records of control, block size, block, payload size, payload ---------
# wrapper FLAGS LENGTH CODE PHASE ARGUMENT: a 31-byte Command Block Wrapper, operation 0x20.
wrapper() {
    hex 55 53 42 43
    le32 0x1000
    le32 "$2"
    u8 "$1"
    hex 00 10 20 00
    u8 "$3"
    u8 0
    u8 "$4"
    u8 "$5"
    zeros 10
}
# request CONTROL FLAGS LENGTH CODE PHASE ARGUMENT [PAYLOAD-FILE]
request() {
    u8 "$1"
    u8 31
    wrapper "$2" "$3" "$4" "$5" "$6"
    if [ $# -ge 7 ]; then
        le16 "$(stat -c %s "$7")"
        cat "$7"
    else
        le16 0
    fi
}
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
printf 'SERIAL-0123456789-ABCDEFGHIJKLMN' > "$tmp/serial32"
{ printf 'WRITEID!'; head -c 1040 /dev/zero | tr '\0' 'w'; } > "$tmp/writeid1048"
hex 01 00 00 00 > "$tmp/up"
hex 03 00 00 00 > "$tmp/query"
{ printf 'NOPE'; zeros 4; } > "$tmp/passcode8"
printf 'AB' > "$tmp/short2"
printf '0123456789012345678901234 12345678901234567890123 0123456789abcdefghijklmno\n' \
    > "$tmp/sim3"
printf '8981100022233344455\n440101234567890\n' > "$tmp/sim2"

for type in 0 1 3 4; do
    request 0 0x80 8 0x01 1 "$type" | seed fuzz_usb_requests "version-type$type"
done
{ request 0 0x00 32 0x5E 1 0 "$tmp/serial32"; request 0 0x80 4 0x5E 2 0;
  request 0 0x80 32 0x5F 1 0; } | seed fuzz_usb_requests serial-write-read
{ request 0 0x00 1048 0x5C 1 0 "$tmp/writeid1048"; request 0 0x80 4 0x00 2 0;
  request 0 0x80 1048 0x5D 1 0; } | seed fuzz_usb_requests writeid-write-read
{ request 0 0x00 4 0x03 1 0 "$tmp/up"; request 0 0x80 4 0x03 2 0;
  request 0 0x00 4 0x03 1 0 "$tmp/query"; request 0 0x80 4 0x03 2 0;
  request 0 0x00 2 0x03 1 0 "$tmp/short2"; request 0 0x80 4 0x03 2 0; } |
    seed fuzz_usb_requests connect-count
{ request 0 0x00 8 0x04 1 0 "$tmp/passcode8"; request 0 0x80 4 0x04 2 0; } |
    seed fuzz_usb_requests unlock-refused
{ request 0x40 0x80 53 0x67 1 0 "$tmp/sim3"; request 0x40 0x80 53 0x67 1 0 "$tmp/sim2";
  request 0 0x80 53 0x67 1 0; } | seed fuzz_usb_requests sim-info
{ request 0 0x00 32 0x5E 1 0 "$tmp/serial32"; request 0 0x00 1048 0x5C 1 0 "$tmp/writeid1048";
  request 0 0x00 8 0x02 1 0 "$tmp/passcode8"; request 0 0x80 4 0x5C 3 0;
  request 0 0x80 4 0x5C 2 0; request 0 0x80 4 0x5C 2 0; } |
    seed fuzz_usb_requests creation-error-unknown-phase
{ request 0x03 0x00 32 0x5E 1 0 "$tmp/serial32"; request 0x0C 0x80 4 0x5E 2 0;
  request 0x02 0x00 9000 0x04 1 0 "$tmp/passcode8"; request 0x08 0x80 4 0x04 2 0; } |
    seed fuzz_usb_requests port-failures
{ u8 0; u8 31; hex 43 42 53 55; zeros 11; hex 20; zeros 15; le16 0;
  u8 0; u8 31; hex 55 53 42 43; zeros 11; hex 28; zeros 15; le16 0;
  u8 0; u8 16; hex 55 53 42 43; zeros 12; le16 0; } | seed fuzz_usb_requests foreign-and-short

# --- fuzz_bitmap: x, y, flags, head, file --------------------------------------------------
# bmp WIDTH HEIGHT: the 54-byte header fields the loader reads (signature, sizes).
bmp() {
    hex 42 4D; zeros 12; le32 40; le32 "$1"; le32 "$2"; zeros 28
}
{ le16 10; le16 20; u8 0; u8 54; bmp 8 4; head -c 32 /dev/zero | tr '\0' '\200'; } |
    seed fuzz_bitmap small-8x4
{ le16 0; le16 0; u8 0; u8 54; bmp 101 50; head -c 5200 /dev/zero | tr '\0' '\100' |
    head -c 3000; } | seed fuzz_bitmap short-101x50
{ le16 0; le16 0; u8 12; u8 54; bmp 1100 610; head -c 2000 /dev/zero | tr '\0' '\377'; } |
    seed fuzz_bitmap large-1100x610
{ le16 -5; le16 590; u8 0; u8 54; bmp 16 16; head -c 256 /dev/zero | tr '\0' '\021'; } |
    seed fuzz_bitmap off-frame
{ le16 0; le16 0; u8 0; u8 54; bmp -8 4; zeros 32; } | seed fuzz_bitmap negative-width
{ le16 0; le16 0; u8 10; u8 0; head -c 1024 /dev/zero | tr '\0' '\252'; } |
    seed fuzz_bitmap raw-frame
{ le16 0; le16 0; u8 1; u8 0; } | seed fuzz_bitmap no-name

# --- fuzz_clock_args: date NUL time ---------------------------------------------------------
nul_joined 2024/03/05 07:08:09 | seed fuzz_clock_args two-digit
nul_joined 2024/3/5 7:8:9 | seed fuzz_clock_args one-digit
nul_joined 2024-03-05 07:08:09 | seed fuzz_clock_args wrong-separator
nul_joined 20245/01/01 00:00:00 | seed fuzz_clock_args five-digit-year
nul_joined ' -999/-9/+9' ' 23:59:59 and more' | seed fuzz_clock_args signs-and-tail
nul_joined 2024/13/32 | seed fuzz_clock_args no-time

# --- fuzz_inkreg_operands: arguments separated by NUL ---------------------------------------
nul_joined r 204 | seed fuzz_inkreg_operands read
nul_joined w 204 39 | seed fuzz_inkreg_operands write
nul_joined r 0x1A | seed fuzz_inkreg_operands prefix
nul_joined w ' 0X1a' ffffffff | seed fuzz_inkreg_operands blank-and-wide
nul_joined w 100000000 1 | seed fuzz_inkreg_operands too-wide
nul_joined r -1 | seed fuzz_inkreg_operands sign
nul_joined d | seed fuzz_inkreg_operands dump
nul_joined w 1 | seed fuzz_inkreg_operands missing-value

# --- fuzz_proc_mtd: the listing's text ------------------------------------------------------
printf 'dev:    size   erasesize  name\nmtd0: 00040000 00020000 "Bootloader"\nmtd1: 00200000 00020000 "Kernel"\nmtd2: 00040000 00020000 "Keys"\nmtd3: 00020000 00020000 "Info"\n' |
    seed fuzz_proc_mtd kernel-table
printf 'mtd0: 00020000 00020000 "Info"\nmtd4: 00020000 00020000 Info\nmtd 5: 1 1 "Info"\n' |
    seed fuzz_proc_mtd zero-unquoted-blank
printf 'mtd99999999999: 1 1 "Info"\nmtd-3: 1 1 "Info"\nmtd7 "Info" no colon\n' |
    seed fuzz_proc_mtd out-of-range
{ printf 'mtd2: '; head -c 1100 /dev/zero | tr '\0' 'x'; printf ' "Info"\nmtd6: "Info"\n'; } |
    seed fuzz_proc_mtd long-line
