#!/bin/sh
# usb-case.sh PASSCODE FACTORYHOST...: the factory operations of a reader's life, each through
# FACTORYHOST... (factoryhost with its port options), one line each: the operation, factoryhost's
# exit status and what it printed. "raw in 1 1 0 64" asks for more than the version reply: the
# bytes that came show the transfer's residue.
pass=$1
shift
for op in "version 0" "version 3" "version 4" "raw in 1 1 0 64" "connect 1" "unlock WRONG" \
  "unlock $pass" "set-serial SN-KW-0001" "get-serial --text" "set-writeid 0011223344556677" \
  "get-writeid"; do
  # shellcheck disable=SC2086 # an operation is its words
  out=$("$@" $op 2>&1)
  status=$?
  case $op in unlock\ "$pass") op="unlock PASSCODE" ;; esac
  echo "$op: status $status: $(echo "$out" | tr '\n' '|')"
done
