#!/bin/sh
# key-case.sh PARTITION TMP KEY_LIFE...: runs the key-partition writes of a reader's life
# (key_life, its report in the reader's /tmp, which is TMP here), then what the partition holds:
# fsck.cramfs of a copy of PARTITION and the files in it. What the command layer and its shell
# commands print goes to TMP/key_life.log.
part=$1 tmp=$2
shift 2
"$@" /tmp/key_life.report </dev/null >"$tmp/key_life.log" 2>&1
echo "key_life: status $?"
cat "$tmp/key_life.report"
rm -f "$tmp/key_life.report"
work=$(mktemp -d)
cat "$part" >"$work/p.img"
fsck=fsck.cramfs
command -v "$fsck" >/dev/null || fsck=/sbin/fsck.cramfs
"$fsck" "$work/p.img" >/dev/null 2>&1
echo "fsck.cramfs: status $?"
"$fsck" --extract="$work/x" "$work/p.img" >/dev/null 2>&1
for f in serial data; do
  if [ -f "$work/x/$f" ]; then
    echo "$f: $(od -An -tx1 "$work/x/$f" | tr -d ' \n')"
  else
    echo "$f: absent"
  fi
done
rm -rf "$work"
