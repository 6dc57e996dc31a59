#!/usr/bin/env bash
# The kernel witness: a small armhf guest with Debian's own kernel (linux-image-armmp) under
# qemu-system-arm, in which the armhf programs meet real drivers (pl031, nandsim, phram, cramfs).
#   scripts/kernel-witness.sh guest DIR        builds the guest in DIR, once (later calls reuse it)
#   scripts/kernel-witness.sh boot DIR TREE    boots it with the files of TREE laid over its root;
#                                              the guest runs TREE/witness/run.sh and powers off;
#                                              its console goes to standard output
# Nothing is installed: the packages come from Debian's archive with `apt-get download` through
# an apt state of the guest's own (DIR/apt), so the machine's package lists and architectures
# stay as they are. What the host needs (qemu-system-arm, the cross compiler) comes from
# scripts/ensure-deps.sh armhf. Exit status 3: the guest cannot be built or booted here (the
# reason is printed).
set -euo pipefail

usage() {
  echo "usage: $0 guest DIR | boot DIR TREE" >&2
  exit 2
}
[ $# -ge 2 ] || usage
command=$1
dir=$(mkdir -p "$2" && cd "$2" && pwd)
script="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"

cannot() {
  echo "kernel witness: $*" >&2
  exit 3
}

flavour=armmp
cross=arm-linux-gnueabihf
cross_libs=/usr/$cross/lib
# Modules of the kernel package the cases load, with what they depend on (from each .ko's
# .modinfo); cramfs and phram are not in Debian's kernel and are built below. The USB path:
# dummy_hcd (host and device controller in one), a configfs gadget with a FunctionFS function,
# usb-storage and sg on the host side, and cuse for the stand-in of the reader's port driver.
modules="nandsim mtdblock dummy_hcd libcomposite usb_f_fs usb-storage sg cuse"
runtime="ld-linux-armhf.so.3 libc.so.6 libm.so.6 libgcc_s.so.1 libstdc++.so.6"

guest="$dir/guest"
stamp="$guest/ready"

build_guest() {
  command -v qemu-system-arm >/dev/null || cannot "qemu-system-arm is missing (scripts/ensure-deps.sh armhf)"
  command -v "$cross-gcc" >/dev/null || cannot "$cross-gcc is missing (scripts/ensure-deps.sh armhf)"
  command -v make >/dev/null || cannot "make is missing"

  # A private apt state with the armhf and amd64 package lists of the machine's sources.
  local apt="$dir/apt"
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$dir/debs"
  local apt_options=(-o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache"
    -o "APT::Architectures::=armhf" -o "APT::Architectures::=amd64" -o Debug::NoLocking=1)
  apt-get -qq "${apt_options[@]}" update >"$dir/apt.log" 2>&1 ||
    cannot "the Debian archive cannot be reached (apt-get update: $(tail -1 "$dir/apt.log"))"
  local kpkg
  kpkg=$(apt-cache "${apt_options[@]}" depends "linux-image-$flavour:armhf" 2>/dev/null |
    awk '/Depends: linux-image-[0-9]/ {print $2; exit}')
  kpkg=${kpkg%:armhf}
  [ -n "$kpkg" ] || cannot "the archive has no linux-image-$flavour for armhf"
  local kver=${kpkg#linux-image-}
  local kabi=${kver%-"$flavour"}
  local kmaj
  kmaj=$(echo "$kver" | cut -d. -f1,2)
  (cd "$dir/debs" && apt-get -q "${apt_options[@]}" download "$kpkg:armhf" \
    "linux-headers-$kver:armhf" "linux-headers-$kabi-common" "linux-kbuild-$kmaj:amd64" \
    "linux-source-$kmaj" busybox-static:armhf busybox-static:amd64 util-linux:armhf \
    zlib1g:armhf) >"$dir/download.log" 2>&1 ||
    cannot "apt-get download failed: $(grep -v unsandboxed "$dir/download.log" | tail -1)"
  deb() { ls "$dir/debs/$1"_*"_$2.deb" | tail -1; }

  rm -rf "$guest"
  local x="$guest/extract" root="$guest/root" kb="$guest/kbuild"
  mkdir -p "$x" "$root"/{bin,sbin,usr/bin,usr/sbin,proc,sys,dev,tmp,mnt,etc,lib,opt1/keys}
  dpkg-deb -x "$(deb "$kpkg" armhf)" "$x"
  dpkg-deb -x "$(deb busybox-static armhf)" "$x"
  dpkg-deb -x "$(deb util-linux armhf)" "$x"
  dpkg-deb -x "$(deb zlib1g armhf)" "$x"
  cp "$x/boot/vmlinuz-$kver" "$guest/vmlinuz"
  cp "$x/bin/busybox" "$root/bin/busybox"
  # The host side packs the initramfs with busybox's cpio, so that nothing is installed for it.
  dpkg-deb --fsys-tarfile "$(deb busybox-static amd64)" | tar -xO ./bin/busybox >"$guest/busybox"
  chmod +x "$guest/busybox"

  local md="$x/lib/modules/$kver" mods="$root/lib/modules/$kver"
  mkdir -p "$mods/extra"
  declare -A seen=()
  add_module() {
    local name=$1 file deps dep
    [ -z "${seen[$name]:-}" ] || return 0
    seen[$name]=1
    file=$(find "$md/kernel" -name "$name.ko" -o -name "${name//-/_}.ko" | head -1)
    [ -n "$file" ] || return 0  # built in
    deps=$("$cross-objcopy" -O binary --only-section=.modinfo "$file" /dev/stdout |
      tr '\0' '\n' | sed -n 's/^depends=//p' | tr ',' ' ')
    for dep in $deps; do add_module "$dep"; done
    mkdir -p "$mods/$(dirname "${file#"$md"/}")"
    cp "$file" "$mods/${file#"$md"/}"
  }
  for m in $modules; do add_module "$m"; done
  cp "$md"/modules.builtin* "$md"/modules.order "$mods/"

  # cramfs (not set in Debian's configuration) and phram (named MTD partitions in RAM), built
  # out of tree against the kernel's headers. The amd64 modpost cannot size an armhf device
  # table, so phram's device-tree match table is left out (it is given its partitions as
  # parameters).
  mkdir -p "$kb"
  for d in "$(deb "linux-headers-$kver" armhf)" "$(deb "linux-headers-$kabi-common" all)" \
    "$(deb "linux-kbuild-$kmaj" amd64)"; do
    dpkg-deb -x "$d" "$kb"
  done
  local headers="$kb/usr/src/linux-headers-$kver"
  sed -i "s#include /usr/src/#include $kb/usr/src/#" "$headers/Makefile"
  dpkg-deb --fsys-tarfile "$(deb "linux-source-$kmaj" all)" |
    tar -xO "./usr/src/linux-source-$kmaj.tar.xz" |
    tar -xJ -C "$kb" "linux-source-$kmaj/fs/cramfs" "linux-source-$kmaj/drivers/mtd/devices/phram.c"
  local src="$kb/linux-source-$kmaj"
  mkdir -p "$kb/cramfs" "$kb/phram"
  cp "$src"/fs/cramfs/{inode.c,uncompress.c,internal.h} "$kb/cramfs/"
  printf '%s\n' 'obj-m += cramfs.o' 'cramfs-objs := inode.o uncompress.o' \
    'ccflags-y += -DCONFIG_CRAMFS_MTD=1 -DCONFIG_CRAMFS_BLOCKDEV=1' >"$kb/cramfs/Kbuild"
  sed -e 's/^#ifdef CONFIG_OF$/#if 0/' -e 's/\.of_match_table.*phram_of_match.*//' \
    "$src/drivers/mtd/devices/phram.c" >"$kb/phram/phram.c"
  echo 'obj-m += phram.o' >"$kb/phram/Kbuild"
  for m in cramfs phram; do
    make -s -C "$headers" M="$kb/$m" ARCH=arm CROSS_COMPILE="$cross-" modules \
      >"$guest/$m.log" 2>&1 || cannot "$m.ko does not build: $(tail -3 "$guest/$m.log")"
    cp "$kb/$m/$m.ko" "$mods/extra/"
  done

  # The cross toolchain's runtime for the project's dynamically linked programs; the archive's
  # mkfs.cramfs and fsck.cramfs with zlib.
  for l in $runtime; do cp -L "$cross_libs/$l" "$root/lib/"; done
  cp -L "$x"/lib/$cross/libz.so.1 "$root/lib/" 2>/dev/null ||
    cp -L "$x"/usr/lib/$cross/libz.so.1 "$root/lib/"
  cp "$x/sbin/mkfs.cramfs" "$x/sbin/fsck.cramfs" "$root/sbin/"
  ln -s mkfs.cramfs "$root/sbin/mkcramfs"

  cat >"$root/init" <<'EOF'
#!/bin/busybox sh
/bin/busybox --install -s
mount -t proc proc /proc; mount -t sysfs sys /sys; mount -t devtmpfs dev /dev; mount -t tmpfs tmp /tmp
depmod
echo "witness: kernel $(uname -r) $(uname -m), up $(cut -d' ' -f1 /proc/uptime) s"
[ -x /witness/run.sh ] && /witness/run.sh
echo "witness: done, up $(cut -d' ' -f1 /proc/uptime) s"
poweroff -f
EOF
  chmod +x "$root/init"
  (cd "$root" && find . | "$guest/busybox" cpio -o -H newc 2>/dev/null | gzip -1) >"$guest/base.cpio.gz"
  rm -rf "$x" "$kb"
  echo "$kver $(sha256sum "$script" | cut -c1-16)" >"$stamp"
  echo "kernel witness: guest built in $guest (kernel $kver)"
}

ready() {
  [ -f "$stamp" ] && [ "$(cut -d' ' -f2 "$stamp")" = "$(sha256sum "$script" | cut -c1-16)" ]
}

case $command in
  guest)
    ready || build_guest
    ;;
  boot)
    [ $# -eq 3 ] || usage
    tree=$(cd "$3" && pwd)
    ready || build_guest >&2
    command -v qemu-system-arm >/dev/null || cannot "qemu-system-arm is missing (scripts/ensure-deps.sh armhf)"
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    cp "$guest/base.cpio.gz" "$work/initrd"
    (cd "$tree" && find . | "$guest/busybox" cpio -o -H newc 2>/dev/null | gzip -1) >>"$work/initrd"
    # One processor (one TCG thread: the cases need no more); mem=448M leaves the top 64 MiB
    # of the guest's RAM to phram.
    qemu-system-arm -M virt -cpu cortex-a15 -smp 1 -m 512 -accel tcg \
      -kernel "$guest/vmlinuz" -initrd "$work/initrd" \
      -append "console=ttyAMA0 quiet loglevel=1 panic=-1 mem=448M" \
      -display none -monitor none -serial stdio -no-reboot </dev/null | tr -d '\r'
    ;;
  *) usage ;;
esac
