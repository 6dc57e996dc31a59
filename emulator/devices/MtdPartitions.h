#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DeviceModel.h"

namespace emu {

// The raw flash partitions: "/proc/mtd" and the partition images ROOT/dev/mtdN, each with
// ROOT/dev/mtdblockN a link to it (one backing image for the character and the block device).
//   mtd0 "Bootloader" 0x00040000   mtd1 "Kernel" 0x00200000
//   mtd2 "Keys"       0x00040000   mtd3 "Info"   0x00020000   erase size 0x00020000
// Images start erased (0xFF) and never change their length. The key partition mtd2 holds a
// cramfs image with the files "serial" and "data" (the write ID, DES-enciphered) once written.
//
// Flash, as the kernel's MTD drivers present it on /dev/mtdN (kind chosen at init, kept in
// ROOT/.emu/flash):
//   nand  (default) MEMGETINFO type MTD_NANDFLASH, flags MTD_CAP_NANDFLASH, write size 512 (the
//         page). A write must start and end on page boundaries, else EINVAL. Programming only
//         clears bits: without an erase the page holds the AND of old and new, with no error
//         (as nandsim shows).
//   nor   type MTD_NORFLASH, flags MTD_CAP_NORFLASH, write size 1. Programming only clears bits;
//         a write that needs a bit set again fails with EIO after storing the AND, as the CFI
//         driver fails a word that does not verify.
//   ram   type MTD_RAM, flags MTD_CAP_RAM, write size 1: a write replaces what was there.
// MEMERASE (struct erase_info_user) needs start and length aligned to the erase size and inside
// the partition (else EINVAL) and leaves 0xFF. /dev/mtdblockN is the block device: its writes
// read, erase and rewrite whole blocks, so they simply replace; device requests on it fail
// with ENOTTY.
//
// Faults (ROOT/faults):
//   ioctl mtd 40084D02 EIO   MEMERASE fails with EIO, nothing erased (the generic request fault)
//   mtd write-fail N|*       the program's Nth raw write on /dev/mtdN (or every one) fails with
//                            EIO, nothing programmed; counted per process, dd's own too
//   power cut erase N        the Nth erase is cut halfway: the first half of its range reads
//                            0xFF, the rest as before; then the power goes
//   power cut write N        the program's raw writes on /dev/mtdN have programmed N bytes (0:
//                            before the first), then the power goes; a page is programmed only
//                            as far as the cut
//   power cut dd N           the same inside a dd that the program runs onto /dev/mtdN
//
// init options:
//   --flash=nand|nor|ram  the kind of flash (default nand)
//   --serial=TEXT     key partition created holding this serial number, NUL-padded to the
//                     32-byte field (longer text is refused)
//   --writeid=16HEX   key partition created holding this 8-byte write ID
//   --model=NAME      model name in "/opt1/info/model" (no blanks)
//   --sim="F1 F2 F3"  the SIM fields that getsim.sh prints (ROOT/.emu/sim)
class MtdPartitions : public DeviceModel {
  public:
    struct Partition {
        const char* name;
        uint32_t size;
    };
    static constexpr uint32_t kEraseSize = 0x00020000;
    static constexpr uint32_t kNandPageSize = 512;
    // The serial number field that the reader reads.
    static constexpr size_t kSerialField = 32;
    enum class Kind { Nand, Nor, Ram };
    static const std::vector<Partition>& table();
    // Index of the key partition in the table.
    static constexpr int kKeyPartition = 2;

    const char* name() const override { return "mtd"; }
    bool serves(const std::string& readerPath) const override;
    int open(const EmuRoot& root, const std::string& readerPath, int flags, mode_t mode) override;
    bool fixedSize() const override { return true; }
    int ioctl(const EmuRoot& root, int fd, uint32_t request, unsigned long arg) override;
    void closed(int fd) override;
    void duplicated(int fd, int fd2) override;
    bool writesItself() const override { return true; }
    long write(const EmuRoot& root, int fd, const void* data, size_t count,
               int64_t offset) override;
    int init(const EmuRoot& root, Options& options) override;
    const char* initHelp() const override;

    // The /proc/mtd text for the table.
    static std::string procMtd();
    // The flash kind of a reader (nand when ROOT/.emu/flash says nothing else).
    static Kind kind(const EmuRoot& root);
    // What programming data over old leaves on flash of a kind; false when the chip reports a
    // failure (NOR: a bit would have to be set).
    static bool program(Kind kind, unsigned char* cell, const unsigned char* data, size_t count);
};

DeviceModel* mtdPartitionsDevice();

// Helpers shared with the mount emulation of reader-emu.

// Removes a file, link or directory tree, never following a link, as "rm -rf" does (in the
// process: a mount and an unmount each spawned rm for it). True when nothing is left at path.
bool removeTree(const std::string& path);
// The host program for a name, looked up in the system directories and PATH ("" if absent).
std::string findHostProgram(const std::string& name);
// Runs a program (argv[0] a path) with standard input from /dev/null and its output going to
// the file outputPath ("" for /dev/null). Returns its exit status, or -1 when it could not run or
// did not exit normally.
int runHostProgram(const std::vector<std::string>& argv, const std::string& outputPath = "");
// Length of the cramfs file system at the start of a partition image, from its superblock;
// 0 when the image holds no cramfs superblock (blank flash, another file system).
uint32_t cramfsImageSize(const std::string& imagePath);

}  // namespace emu
