#pragma once

#include <cstdint>

namespace emu {

// Volatile state of the flash chip. It lives next to the controller's registers in a mapped
// state file, so a command cycle or a program in progress carries from one run to the next.
struct SpiFlashState {
    uint8_t selected;
    uint8_t status;       // bit 0 write in progress (WIP), bit 1 write enable latch (WEL)
    uint8_t opcode;       // command of the current select cycle
    uint8_t ignored;      // the current command is ignored (chip busy, unknown code)
    uint32_t bytes;       // bytes of the current cycle, the opcode included
    uint32_t address;     // address of a read or page program
    uint32_t wipReads;    // status reads that still show WIP set
    uint8_t page[256];    // page program buffer
    uint8_t written[32];  // which bytes of the buffer were sent, one bit each
};

// A serial NOR flash of 1 MiB behind the controller's SPI engine, with the common command set:
//   0x06 write enable, 0x04 write disable, 0x05 read status, 0x03 read, 0x02 page program,
//   0xC7 / 0x60 chip erase, 0x9F read identification (0x20 0x20 0x14).
// A page program only clears bits, only while write-enabled, and wraps inside its 256-byte page;
// program and erase take effect when the chip is deselected and keep WIP set for a few status
// reads. While WIP is set only the status read is served. Addresses wrap at the chip's end.
class SpiFlash {
  public:
    static constexpr uint32_t kSize = 0x100000;
    static constexpr uint8_t kManufacturer = 0x20;
    static constexpr uint8_t kMemoryType = 0x20;
    static constexpr uint8_t kCapacity = 0x14;  // 2^20 bytes
    static constexpr uint8_t kWip = 0x01;
    static constexpr uint8_t kWel = 0x02;
    // Status reads that show WIP after a page program and after the chip erase, by default.
    static constexpr uint32_t kProgramStatusReads = 3;
    static constexpr uint32_t kEraseStatusReads = 6;

    // memory holds kSize bytes; both stay owned by the caller.
    SpiFlash(uint8_t* memory, SpiFlashState* state) : memory_(memory), state_(state) {}

    static void reset(SpiFlashState* state);

    void select();
    void deselect();
    // One byte exchanged on the bus: out is what the host shifts out, the result what the chip
    // drives back (0xFF while it drives nothing).
    uint8_t transfer(uint8_t out);

    uint8_t peek(uint32_t address) const { return memory_[address & (kSize - 1)]; }
    uint8_t status() const { return state_->status; }

    // Faults: WIP never clears; one bit of one byte stays 1 whatever is programmed.
    void setWipStuck(bool stuck) { wipStuck_ = stuck; }
    // A program keeps WIP set for busyPolls + 1 status reads, the erase for twice as many;
    // 0: both complete at once.
    void setBusyPolls(uint32_t busyPolls) {
        programReads_ = busyPolls == 0 ? 0 : busyPolls + 1;
        eraseReads_ = 2 * programReads_;
    }
    void setStuckBit(uint32_t address, int bit);

  private:
    uint8_t readStatus();
    void takeAddressByte(uint8_t byte) { state_->address = (state_->address << 8) | byte; }
    void bufferPageByte(uint8_t byte);
    void programPage();
    void eraseChip();
    void startWork(uint32_t statusReads);

    uint8_t* memory_;
    SpiFlashState* state_;
    bool wipStuck_ = false;
    uint32_t programReads_ = kProgramStatusReads;
    uint32_t eraseReads_ = kEraseStatusReads;
    bool hasStuckBit_ = false;
    uint32_t stuckAddress_ = 0;
    uint8_t stuckMask_ = 0;
};

}  // namespace emu
