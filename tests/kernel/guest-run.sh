#!/bin/sh
# The witness's cases in the guest (scripts/kernel-witness.sh boot runs this as
# /witness/run.sh). Each case's lines go between "== case NAME" and "== end NAME"; lines that
# only the kernel can say start with "kernel: " and are not compared with the emulator's.
W=/witness
B=/opt/bin
X=/lib/modules/$(uname -r)/extra
begin() { echo "== case $1"; }
end() { echo "== end $1"; }

for name in rtc_range rtc_fields rtc_leap; do
  begin "$name"
  echo "kernel: $(cat /sys/class/rtc/rtc0/name)"
  "$W/rtc-case.sh" "$name" "$W/rtc-rows.txt" "$B/clocktool"
  end "$name"
done

begin rtc_device
"$B/rtc_probe" /dev/rtc0 </dev/null
end rtc_device

# Each case with the key partition as the reader's third MTD device (mtd2), the reader's layout:
# mtd0 bootloader, mtd1 kernel, mtd2 keys (256 KiB), mtd3 the "Info" partition. key_cut_* go on
# from what key_life_* left.
insmod "$X/cramfs.ko"
modprobe mtdblock
key_cases() {
  begin "key_life_$1"
  echo "kernel: $(grep '^mtd2:' /proc/mtd)"
  "$W/key-case.sh" /dev/mtd2 /tmp "$B/key_life"
  grep -o 'key.img /dev/mtd2 differ.*' /tmp/key_life.log | sed 's/^/kernel: /'
  end "key_life_$1"
  begin "key_cut_$1"
  "$W/key-cut-case.sh" guest "$W/key-cut-rows.txt" /dev/mtd2 /tmp "$B/key_life"
  grep -o 'dd-standin: .*' /tmp/key_life.log | sed 's/^/kernel: /'
  end "key_cut_$1"
}

# NAND (nandsim: 512-byte pages, 16 KiB erase blocks; partitions counted in erase blocks).
modprobe nandsim id_bytes=0x20,0x33 parts=16,128,16
key_cases nand
rmmod nandsim

# RAM-like MTD (phram, above the guest's mem=448M), with the emulator's names and sizes.
insmod "$X/phram.ko" phram=Bootloader,0x5c000000,0x40000,0x20000 \
  phram=Kernel,0x5c040000,0x200000,0x20000 phram=Keys,0x5c240000,0x40000,0x20000 \
  phram=Info,0x5c280000,0x20000,0x20000
key_cases ram

begin cardsign_info
echo "kernel: $(grep '"Info"' /proc/mtd)"
dd if="$W/info.bin" of=/dev/mtdblock3 conv=fsync 2>/dev/null
"$B/info_probe" </dev/null
echo "info_probe: status $?"
echo "kernel: no driver answers the card's request 0x80046B0F: $(ls /dev/sdqvcard 2>&1)"
"$B/cardsign" </dev/null
echo "cardsign: status $?"
end cardsign_info

# The factory path over the kernel's USB stack: factoryhost on /dev/sg0 -> sg -> usb-storage ->
# dummy_hcd -> a configfs gadget with a FunctionFS function, served by the stand-in of the
# reader's port driver, which hands the vendor commands to usbfactory on /dev/usbpd (CUSE). The
# key partition is phram's mtd2 of the case before.
begin usb_factory
for m in dummy_hcd libcomposite usb_f_fs cuse sg; do modprobe "$m"; done
modprobe usb-storage delay_use=0
mount -t configfs none /sys/kernel/config
G=/sys/kernel/config/usb_gadget/usbpd
mkdir "$G" "$G/strings/0x409" "$G/configs/c.1" "$G/functions/ffs.usbpd"
echo 0x1d6b >"$G/idVendor"
echo 0x0104 >"$G/idProduct"
echo Reader >"$G/strings/0x409/manufacturer"
echo "Factory port" >"$G/strings/0x409/product"
ln -s "$G/functions/ffs.usbpd" "$G/configs/c.1/"
mkdir -p /dev/ffs
mount -t functionfs usbpd /dev/ffs
"$B/usbpd_standin" /dev/ffs >/tmp/standin.log 2>&1 &
i=0
while ! grep -qs '^standin: ready' /tmp/standin.log && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
echo dummy_udc.0 >"$G/UDC"
(cd / && exec "$B/usbfactory" >/tmp/usbfactory.log 2>&1) &
i=0
while [ ! -e /dev/sg0 ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
echo "kernel: $(cat /sys/class/scsi_generic/sg0/device/vendor 2>&1) $(cat /sys/class/scsi_generic/sg0/device/model 2>&1)"
"$W/usb-case.sh" "$(cat "$W/passcode")" "$B/factoryhost" --device /dev/sg0 --timeout 20000
"$B/sg_probe" /dev/sg0 </dev/null
echo "kernel: the host sent first: $(sed -n 's#^standin: \(../[0-9]*\)$#\1#p' /tmp/standin.log | tr '\n' ' ')"
grep -v '^standin: ' /tmp/standin.log | sed 's/^/kernel: /'
end usb_factory
