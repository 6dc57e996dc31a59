#!/bin/sh
# key-fsck.sh PARTITION [ERASESIZE]: what the key partition holds: fsck.cramfs of a copy of it,
# then the files in it or, with ERASESIZE, whether its last erase block (the spare) holds the
# image of block 0 (the files were read by then: key-cut-case.sh). On the kernel's own partition
# (/dev/mtdN) also the kernel's cramfs mount of /dev/mtdblockN, on a line of its own ("kernel: ").
part=$1 erasesize=${2:-}
work=$(mktemp -d)
cat "$part" >"$work/p.img"
fsck=fsck.cramfs
command -v "$fsck" >/dev/null || fsck=/sbin/fsck.cramfs
"$fsck" "$work/p.img" >/dev/null 2>&1
echo "fsck.cramfs: status $?"
if [ -z "$erasesize" ]; then
  "$fsck" --extract="$work/x" "$work/p.img" >/dev/null 2>&1
  for f in serial data; do
    if [ -f "$work/x/$f" ]; then
      echo "$f: $(od -An -tx1 "$work/x/$f" | tr -d ' \n')"
    else
      echo "$f: absent"
    fi
  done
else
  # The image's length is the cramfs superblock's second word.
  length=$(od -An -tu4 -j4 -N4 "$work/p.img" | tr -d ' ')
  blocks=$(($(wc -c <"$work/p.img") / erasesize))
  dd if="$work/p.img" of="$work/spare.img" bs="$erasesize" skip=$((blocks - 1)) 2>/dev/null
  if [ "$length" -gt 0 ] && [ "$length" -le "$erasesize" ] && cmp -s -n "$length" "$work/p.img" "$work/spare.img"; then
    echo "spare: the image of block 0"
  else
    echo "spare: not the image of block 0"
  fi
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
