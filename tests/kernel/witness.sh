#!/usr/bin/env bash
# The kernel witness's tests (tests/kernel/CMakeLists.txt sets the environment):
#   witness.sh setup     builds the cross build's programs and the guest, boots the guest once
#                        with every case (guest-run.sh) and keeps each case's lines
#   witness.sh case NAME runs case NAME under the emulator and compares it with the guest's
# When the guest cannot be built or booted here the tests say why and fail under CI (CI=true),
# and are skipped (77) elsewhere.
set -uo pipefail
: "${KW_SOURCE:?}" "${KW_PASSCODE:?}" "${KW_DIR:?}" "${KW_ARMHF:?}" "${KW_EMU:?}" "${KW_BIN:?}" "${KW_TESTS:?}"
here="$(cd "$(dirname "$0")" && pwd)"
unavailable="$KW_DIR/unavailable"
cases="$KW_DIR/cases"

not_here() {
  echo "kernel witness unavailable: $*"
  if [ "${CI:-}" = true ]; then
    exit 1
  fi
  exit 77
}

setup() {
  rm -rf "$unavailable" "$cases"
  mkdir -p "$KW_DIR" "$cases"
  if ! command -v arm-linux-gnueabihf-g++ >/dev/null; then
    echo "arm-linux-gnueabihf-g++ is missing (scripts/ensure-deps.sh armhf)" >"$unavailable"
    not_here "$(cat "$unavailable")"
  fi
  local output
  if ! output=$(build_armhf 2>&1); then
    echo "$output" | tail -20
    echo "the armhf programs do not build"
    exit 1
  fi
  local tree="$KW_DIR/tree"
  rm -rf "$tree"
  mkdir -p "$tree/witness" "$tree/opt/bin"
  cp "$here"/{guest-run.sh,rtc-case.sh,key-case.sh,key-fsck.sh,key-cut-case.sh,dd-standin.sh} \
    "$here"/{usb-case.sh,rtc-rows.txt,key-cut-rows.txt} "$tree/witness/"
  mv "$tree/witness/guest-run.sh" "$tree/witness/run.sh"
  info_block >"$tree/witness/info.bin"
  echo "$KW_PASSCODE" >"$tree/witness/passcode"
  cp "$KW_ARMHF"/bin/{clocktool,cardsign,usbfactory,factoryhost} "$tree/opt/bin/"
  cp "$KW_ARMHF/tests/kernel/kernel_usbpd_standin" "$tree/opt/bin/usbpd_standin"
  cp "$KW_ARMHF/tests/kernel/kernel_sg_probe" "$tree/opt/bin/sg_probe"
  cp "$KW_ARMHF/tests/kernel/kernel_key_life" "$tree/opt/bin/key_life"
  cp "$KW_ARMHF/tests/kernel/kernel_info_probe" "$tree/opt/bin/info_probe"
  cp "$KW_ARMHF/tests/kernel/kernel_rtc_probe" "$tree/opt/bin/rtc_probe"
  local status=0
  # The guest's build and boot yield to the rest of the suite, whose tests keep time.
  nice -n 10 "$KW_SOURCE/scripts/kernel-witness.sh" boot "$KW_DIR" "$tree" >"$KW_DIR/console.txt" \
    2>"$KW_DIR/boot.err" || status=$?
  if [ "$status" -eq 3 ]; then
    cat "$KW_DIR/boot.err" >"$unavailable"
    not_here "$(cat "$unavailable")"
  fi
  cat "$KW_DIR/console.txt"
  if [ "$status" -ne 0 ] || ! grep -q '^witness: done' "$KW_DIR/console.txt"; then
    cat "$KW_DIR/boot.err"
    echo "the guest did not run its cases to the end (status $status)"
    exit 1
  fi
  awk -v dir="$cases" '
    /^== case / { name = $3; file = dir "/" name ".txt"; printf "" > file; next }
    /^== end / { close(file); name = ""; next }
    name != "" { print >> file }' "$KW_DIR/console.txt"
}

# The programs of the cross build, configured with its preset when it is not there yet, and
# configured again otherwise (a target added since its last build is unknown to it until then).
build_armhf() {
  if [ ! -f "$KW_ARMHF/CMakeCache.txt" ]; then
    (cd "$KW_SOURCE" && cmake --preset armhf-test >/dev/null) || return 1
  else
    cmake "$KW_ARMHF" >/dev/null || return 1
  fi
  nice -n 10 cmake --build "$KW_ARMHF" -j "${READER_JOBS:-4}" \
    --target clocktool cardsign usbfactory factoryhost kernel_key_life kernel_info_probe \
    kernel_rtc_probe kernel_sg_probe kernel_usbpd_standin
}

# The information block both sides start from: a key text at 1024 and a pattern elsewhere.
info_block() {
  python3 -c '
import sys
block = bytearray((i * 7 + 3) % 251 for i in range(4096))
key = b"-----BEGIN KW TEST KEY-----\n" + b"K" * 200 + b"\n-----END KW TEST KEY-----\n"
block[1024:2048] = key + bytes(1024 - len(key))
sys.stdout.buffer.write(bytes(block))'
}

# The case under the emulator, with the lines the guest printed for it. The reader's root lies
# under /var/tmp: a root under /tmp (where a checkout may be) would be reached by reader paths.
emulate() {
  local name=$1 root
  root=$(mktemp -d /var/tmp/kernel-witness-emu.XXXXXX) || return 1
  trap 'rm -rf "$root"; trap - RETURN' RETURN
  rmdir "$root"
  local flash=nand
  case $name in *_ram) flash=ram ;; esac
  "$KW_EMU" init "$root" --flash="$flash" >/dev/null || return 1
  case $name in
    rtc_device)
      "$KW_EMU" run "$root" -- "$KW_TESTS/kernel_rtc_probe" /dev/rtc0 </dev/null
      ;;
    rtc_*)
      "$here/rtc-case.sh" "$name" "$here/rtc-rows.txt" "$KW_EMU" run "$root" -- "$KW_BIN/clocktool"
      ;;
    key_life_*)
      "$here/key-case.sh" "$root/dev/mtd2" "$root/tmp" "$KW_EMU" run "$root" -- "$KW_TESTS/kernel_key_life"
      ;;
    key_cut_*)
      # From the partition that the life leaves, as in the guest.
      "$here/key-case.sh" "$root/dev/mtd2" "$root/tmp" "$KW_EMU" run "$root" -- \
        "$KW_TESTS/kernel_key_life" >/dev/null
      "$here/key-cut-case.sh" emulator "$root" "$KW_EMU" "$here/key-cut-rows.txt" "$root/dev/mtd2" \
        "$root/tmp" "$KW_EMU" run "$root" -- "$KW_TESTS/kernel_key_life"
      ;;
    cardsign_info)
      info_block | dd of="$root/dev/mtd3" conv=notrunc 2>/dev/null
      "$KW_EMU" run "$root" -- "$KW_TESTS/kernel_info_probe" </dev/null
      echo "info_probe: status $?"
      echo "card value-fail" >"$root/faults"
      "$KW_EMU" run "$root" -- "$KW_BIN/cardsign" </dev/null
      echo "cardsign: status $?"
      ;;
    usb_factory)
      # factoryhost on the emulator's SCSI-generic node, usbfactory on its USB port.
      "$KW_EMU" run "$root" -- "$KW_BIN/usbfactory" </dev/null >"$root/usbfactory.log" 2>&1 &
      local service=$!
      "$here/usb-case.sh" "$KW_PASSCODE" "$KW_EMU" run "$root" -- "$KW_BIN/factoryhost" \
        --device /dev/sg0 --timeout 20000
      # The probe's time-out rows on the fast clock: its 300 ms pass in 15 ms.
      READER_EMU_CLOCK_RATE=20 "$KW_EMU" run "$root" -- "$KW_TESTS/kernel_sg_probe" /dev/sg0 \
        </dev/null
      kill "$service"
      wait "$service" 2>/dev/null || true  # ended by the kill
      ;;
    *)
      echo "no case $name" >&2
      exit 2
      ;;
  esac
}

compare() {
  local name=$1
  [ ! -f "$unavailable" ] || not_here "$(cat "$unavailable")"
  local guest="$cases/$name.txt"
  [ -f "$guest" ] || {
    echo "the guest printed nothing for $name (see $KW_DIR/console.txt)"
    exit 1
  }
  mkdir -p "$KW_DIR/emu"
  if ! emulate "$name" >"$KW_DIR/emu/$name.txt" 2>&1; then
    cat "$KW_DIR/emu/$name.txt"
    echo "the case did not run under the emulator"
    exit 1
  fi
  echo "---- kernel"
  cat "$guest"
  echo "---- emulator"
  cat "$KW_DIR/emu/$name.txt"
  local failed=0
  if ! diff <(grep -v '^kernel: ' "$guest") "$KW_DIR/emu/$name.txt" >"$KW_DIR/emu/$name.diff"; then
    echo "---- the kernel and the emulator differ (< kernel, > emulator)"
    cat "$KW_DIR/emu/$name.diff"
    failed=1
  fi
  # What a reader must hold in the end, whatever the emulator says.
  case $name in
    key_life_*)
      grep -qx 'key_life: status 0' "$guest" && grep -qx 'fsck.cramfs: status 0' "$guest" &&
        grep -q '^kernel: mount -t cramfs /dev/mtdblock2: data serial' "$guest" || {
        echo "---- the key partition on the kernel's MTD does not hold both files intact"
        failed=1
      }
      ;;
    key_cut_*)
      # Each row: the write's field old or new, the other untouched, fsck.cramfs 0, and the
      # kernel mounts both files.
      local rows
      rows=$(grep -c '^row: ' "$guest")
      [ "$rows" -gt 0 ] && [ "$(grep -cx 'check: status 0' "$guest")" -eq "$rows" ] &&
        [ "$(grep -cx 'fsck.cramfs: status 0' "$guest")" -eq "$rows" ] &&
        [ "$(grep -c '^kernel: mount -t cramfs /dev/mtdblock2: data serial' "$guest")" -eq "$rows" ] || {
        echo "---- a write left the key partition on the kernel's MTD without both values intact"
        failed=1
      }
      ;;
    usb_factory)
      # usb-storage's own scan comes before the first vendor command: INQUIRY, 36 bytes.
      grep -q '^kernel: the host sent first: 12/36 ' "$guest" || {
        echo "---- usb-storage did not begin with an INQUIRY of 36 bytes"
        failed=1
      }
      ;;
  esac
  exit "$failed"
}

case ${1:-} in
  setup) setup ;;
  case) compare "${2:?case name}" ;;
  *)
    echo "usage: $0 setup | case NAME" >&2
    exit 2
    ;;
esac
