#!/bin/sh
# key-case.sh PARTITION TMP KEY_LIFE...: runs the key-partition writes of a reader's life
# (key_life, its report in the reader's /tmp, which is TMP here), then what the partition holds
# (key-fsck.sh). What the command layer and its shell commands print goes to TMP/key_life.log.
part=$1 tmp=$2
shift 2
"$@" /tmp/key_life.report </dev/null >"$tmp/key_life.log" 2>&1
echo "key_life: status $?"
cat "$tmp/key_life.report"
rm -f "$tmp/key_life.report"
"$(dirname "$0")/key-fsck.sh" "$part"
