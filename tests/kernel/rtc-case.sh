#!/bin/sh
# rtc-case.sh CASE ROWS CLOCKTOOL...: clocktool w over the rows of CASE (rtc-rows.txt), each
# read back when the row says so; one line per row. CLOCKTOOL is the command that runs the
# program (in the guest the program itself, on the host through reader-emu run).
name=$1 rows=$2
shift 2
grep "^$name " "$rows" | while read -r _ date time check; do
  out=$("$@" w /dev/rtc0 "$date" "$time" </dev/null 2>&1)
  line="w $date $time: status $?${out:+, $out}"
  if [ "$check" = read ]; then
    line="$line; r: $("$@" r /dev/rtc0 </dev/null 2>&1 | cut -c1-16)"
  fi
  echo "$line"
done
