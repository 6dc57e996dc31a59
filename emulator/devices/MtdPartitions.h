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
// init options:
//   --serial=TEXT     key partition created holding this serial number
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
    static const std::vector<Partition>& table();
    // Index of the key partition in the table.
    static constexpr int kKeyPartition = 2;

    const char* name() const override { return "mtd"; }
    bool serves(const std::string& readerPath) const override;
    int open(const EmuRoot& root, const std::string& readerPath, int flags, mode_t mode) override;
    bool fixedSize() const override { return true; }
    int init(const EmuRoot& root, Options& options) override;
    const char* initHelp() const override;

    // The /proc/mtd text for the table.
    static std::string procMtd();
};

DeviceModel* mtdPartitionsDevice();

// Helpers shared with the mount emulation of reader-emu.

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
