#!/bin/sh
# /bin/dd in the guest's key cut case (key-cut-case.sh): busybox's dd, with the fault that
# /witness/dd-fault holds (none when it is empty):
#   cut N    copies the first N bytes of its input, then exits 1: a raw write cut short
#   power N  the power goes once N bytes are programmed: the flash gets the first N bytes of the
#            input (on NAND in whole pages, 0xFF after the cut, which programs nothing, as a page
#            whose programming stopped there holds), then the process group of the store that
#            runs this dd (key_life, started with setsid) is killed with SIGKILL
fault=$(cat /witness/dd-fault 2>/dev/null)
case $fault in
  "cut "*)
    busybox dd "$@" iflag=count_bytes count="${fault#cut }"
    exit 1
    ;;
  "power "*)
    n=${fault#power }
    for arg; do
      case $arg in
        if=*) input=${arg#if=} ;;
        of=*) output=${arg#of=} ;;
      esac
    done
    page=$(cat "/sys/class/mtd/${output#/dev/}/writesize")
    got=$(head -c "$n" "$input" | wc -c)
    if [ "$got" -gt 0 ]; then
      { head -c "$got" "$input"; tr '\0' '\377' </dev/zero | head -c $(((page - got % page) % page)); } |
        busybox dd of="$output" bs="$page" iflag=fullblock 2>/dev/null
    fi
    # Never the group of the guest's init and witness scripts.
    group=$(cut -d' ' -f5 /proc/$$/stat)
    if [ "$group" = "$(cut -d' ' -f5 /proc/1/stat)" ]; then
      echo "dd-standin: the store does not run in a process group of its own" >&2
      exit 1
    fi
    kill -KILL 0
    ;;
  *) exec busybox dd "$@" ;;
esac
