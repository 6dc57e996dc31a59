#pragma once

#include "DeviceModel.h"

namespace emu {

// The memory card "/dev/sdqvcard/sdqvb1": a block-device file of fixed size, ROOT/dev/sdqvcard/
// sdqvb1, filled at init with a fixed byte pattern, and the card driver's request 0x80046B0F,
// which fills a 32-bit variable with the inserted card's value (ROOT/.emu/card-value, "0x%08X").
// Fault: "card value-fail" makes the card value request fail with EIO.
// Trace (device "card"): "open PATH FD", "80046B0F VALUE RESULT".
// Init options: --card-size=BYTES (a multiple of 512, default 1 MiB), --card-value=HEX (default
// a random value).
class MemoryCard : public DeviceModel {
  public:
    const char* name() const override { return "card"; }
    bool serves(const std::string& readerPath) const override {
        return readerPath == "/dev/sdqvcard/sdqvb1";
    }
    int open(const EmuRoot& root, const std::string& readerPath, int flags, mode_t mode) override;
    int ioctl(const EmuRoot& root, int fd, uint32_t request, unsigned long arg) override;
    bool fixedSize() const override { return true; }
    int init(const EmuRoot& root, Options& options) override;
    const char* initHelp() const override {
        return "  --card-size=BYTES   memory card size, a multiple of 512 (default 1048576, at "
               "most 64 GiB)\n"
               "  --card-value=HEX    value the card driver reports for the card (default "
               "random)\n";
    }
};

// The byte at an offset of a fresh card.
unsigned char cardPatternByte(uint64_t offset);

DeviceModel* memoryCardDevice();

}  // namespace emu
