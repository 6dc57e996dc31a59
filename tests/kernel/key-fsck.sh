#!/bin/sh
# key-fsck.sh PARTITION [--status]: what the key partition holds: fsck.cramfs of a copy of it,
# then the files in it (not with --status: key-cut-case.sh read them by then). On the kernel's own
# partition (/dev/mtdN) also the kernel's cramfs mount of /dev/mtdblockN, on a line of its own
# ("kernel: ").
part=$1 status_only=${2:-}
work=$(mktemp -d)
cat "$part" >"$work/p.img"
fsck=fsck.cramfs
command -v "$fsck" >/dev/null || fsck=/sbin/fsck.cramfs
"$fsck" "$work/p.img" >/dev/null 2>&1
echo "fsck.cramfs: status $?"
if [ -z "$status_only" ]; then
  "$fsck" --extract="$work/x" "$work/p.img" >/dev/null 2>&1
  for f in serial data; do
    if [ -f "$work/x/$f" ]; then
      echo "$f: $(od -An -tx1 "$work/x/$f" | tr -d ' \n')"
    else
      echo "$f: absent"
    fi
  done
fi
rm -rf "$work"
case $part in
  /dev/mtd[0-9]*)
    block=/dev/mtdblock${part#/dev/mtd}
    if mount -t cramfs -o ro "$block" /mnt 2>/dev/null; then
      echo "kernel: mount -t cramfs $block: $(ls /mnt | tr '\n' ' ')"
      umount /mnt
    else
      echo "kernel: mount -t cramfs $block refused"
    fi
    ;;
esac
