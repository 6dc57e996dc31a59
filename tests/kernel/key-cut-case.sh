#!/bin/sh
# key-cut-case.sh SIDE ROWS PARTITION TMP KEY_LIFE...: the key writes of ROWS, each
# with its fault, on a partition that holds both values: the write (key_life write), a reboot,
# the service's start and both values read (key_life check), then what the partition holds
# (key-fsck.sh). key_life's report lies in the reader's /tmp, which is TMP here. SIDE is how a
# fault is made and a reboot done:
#   guest              the kernel witness's guest: /bin/dd is dd-standin.sh with its fault in
#                      /witness/dd-fault, the power cut of the store's own raw writes is
#                      key_life's (KW_POWER_CUT_WRITE, power_cut.cpp), the write runs in a
#                      process group of its own (setsid) that the power cut kills; the reboot
#                      unmounts the key partition and empties the store's part of /tmp
#   emulator ROOT EMU  the emulator's faults in ROOT/faults, `EMU reboot ROOT`
# The faults of a row, on each side:
#   cut N    "command dd cut N": dd copies the first N bytes of the image, then exits 1
#   dd N     "power cut dd N": the power goes once dd has programmed N bytes (0: just after
#            the store erased block 0)
#   write N  "power cut write N": the power goes once the store's own raw writes have programmed
#            N bytes
#   none 0   a plain write
here=$(dirname "$0")
side=$1
if [ "$side" = emulator ]; then
  root=$2 emu=$3
  shift 3
else
  shift
fi
rows=$1 part=$2 tmp=$3
shift 3

fault() {
  kind=$1 n=$2
  if [ "$side" = emulator ]; then
    case $kind in
      cut) echo "command dd cut $n" ;;
      dd | write) echo "power cut $kind $n" ;;
    esac >"$root/faults"
  else
    case $kind in
      cut) echo "cut $n" ;;
      dd) echo "power $n" ;;
    esac >/witness/dd-fault
  fi
}

# Runs KEY_LIFE's write with the fault of the row.
write() {
  kind=$1 n=$2
  shift 2
  if [ "$side" = emulator ]; then
    "$@"
  elif [ "$kind" = write ]; then
    KW_POWER_CUT_WRITE=$n setsid "$@"
  else
    setsid "$@"
  fi
}

reboot() {
  if [ "$side" = emulator ]; then
    "$emu" reboot "$root"
  else
    if grep -q ' /opt1/keys ' /proc/mounts; then umount /opt1/keys; fi
    rm -rf /tmp/key /tmp/key.img
  fi
}

# The values the partition holds; the life leaves the second serial and the first write ID.
serial=second writeid=first
other() { if [ "$1" = first ]; then echo second; else echo first; fi; }
# The name of FIELD's value in a check's report ("serial: first (old)").
now() { sed -n "s/^$1: \([a-z]*\) .*/\1/p" "$tmp/key_life.report"; }

[ "$side" = emulator ] || ln -sf /witness/dd-standin.sh /bin/dd
grep -v '^#' "$rows" | while read -r field kind n; do
  [ -n "$field" ] || continue
  echo "row: $field $kind $n"
  echo "before: serial $serial, writeid $writeid"
  if [ "$field" = serial ]; then value=$(other "$serial"); else value=$(other "$writeid"); fi
  fault "$kind" "$n"
  : >"$tmp/key_life.report"
  write "$kind" "$n" "$@" /tmp/key_life.report write "$field" "$value" \
    </dev/null >"$tmp/key_write.log" 2>&1
  status=$?
  [ "$status" -ge 128 ] && status="killed"
  fault none 0
  cat "$tmp/key_life.report"
  echo "write: status $status"
  # What the kernel told dd, and what dd wrote.
  [ "$side" = emulator ] ||
    grep -o -e 'dd: error.*' -e '[0-9]*+[0-9]* records out' "$tmp/key_write.log" | sed 's/^/kernel: dd: /; s/dd: dd: /dd: /'
  cat "$tmp/key_write.log" >>"$tmp/key_life.log"
  reboot
  "$@" /tmp/key_life.report check "$field" "$serial" "$writeid" </dev/null >>"$tmp/key_life.log" 2>&1
  status=$?
  cat "$tmp/key_life.report"
  echo "check: status $status"
  serial=$(now serial) writeid=$(now writeid)
  rm -f "$tmp/key_life.report" "$tmp/key_write.log"
  "$here/key-fsck.sh" "$part" --status
done
[ "$side" = emulator ] || ln -sf busybox /bin/dd
