/*
 * Emulates the command cycles of a serial flash chip on memory and state that the caller supplies.
 * A cycle runs from select() through one transfer() per bus byte to deselect(): the first byte
 * picks the command, and later ones carry address or data. Reads answer during the cycle, while
 * write enable, program and erase act only at deselect(). Busy time is counted in status reads,
 * not clock time, so a host that never polls the status never sees the chip become ready.
 */
#include "SpiFlash.h"

#include <cstring>

namespace emu {

namespace {

constexpr uint8_t kWriteEnable = 0x06;
constexpr uint8_t kWriteDisable = 0x04;
constexpr uint8_t kReadStatus = 0x05;
constexpr uint8_t kRead = 0x03;
constexpr uint8_t kPageProgram = 0x02;
constexpr uint8_t kChipErase = 0xC7;
constexpr uint8_t kChipEraseAlt = 0x60;
constexpr uint8_t kReadId = 0x9F;
constexpr uint32_t kAddressBytes = 3;

}  // namespace

void SpiFlash::reset(SpiFlashState* state) {
    std::memset(state, 0, sizeof(*state));
}

// The bit is forced to 1 in memory at once, so reads show it before any program. A bit outside 0
// to 7 turns the fault off but leaves the memory as it is.
void SpiFlash::setStuckBit(uint32_t address, int bit) {
    hasStuckBit_ = bit >= 0 && bit < 8;
    stuckAddress_ = address & (kSize - 1);
    stuckMask_ = hasStuckBit_ ? static_cast<uint8_t>(1u << bit) : 0;
    if (hasStuckBit_) {
        memory_[stuckAddress_] |= stuckMask_;
    }
}

void SpiFlash::select() {
    state_->selected = 1;
    state_->opcode = 0;
    state_->ignored = 0;
    state_->bytes = 0;
    state_->address = 0;
    // Without this, programPage() would also write bytes left from an earlier cycle; page itself
    // can stay stale because written decides which entries count.
    std::memset(state_->written, 0, sizeof(state_->written));
}

uint8_t SpiFlash::transfer(uint8_t out) {
    SpiFlashState& s = *state_;
    if (!s.selected) {
        return 0xFF;
    }
    if (s.bytes++ == 0) {
        s.opcode = out;
        // Decided once per cycle, on the opcode: deselect() also checks it, so a command sent
        // while busy has no effect.
        s.ignored = (s.status & kWip) && out != kReadStatus;
        return 0xFF;
    }
    if (s.ignored) {
        return 0xFF;
    }
    uint32_t index = s.bytes - 2;  // bytes after the opcode, before this one
    switch (s.opcode) {
        case kReadStatus:
            return readStatus();
        case kReadId: {
            static const uint8_t id[] = {kManufacturer, kMemoryType, kCapacity};
            return index < sizeof(id) ? id[index] : 0xFF;
        }
        case kRead:
            if (index < kAddressBytes) {
                takeAddressByte(out);
                return 0xFF;
            }
            // The address runs on across pages; the mask takes it from 0xFFFFF back to 0.
            return memory_[s.address++ & (kSize - 1)];
        case kPageProgram:
            if (index < kAddressBytes) {
                takeAddressByte(out);
            } else {
                bufferPageByte(out);
            }
            return 0xFF;
        default:
            return 0xFF;
    }
}

uint8_t SpiFlash::readStatus() {
    uint8_t value = state_->status;
    // The value was copied first, so with wipReads at 3 three reads show WIP and the fourth shows
    // it clear.
    if ((value & kWip) && !wipStuck_ && state_->wipReads > 0 && --state_->wipReads == 0) {
        state_->status &= static_cast<uint8_t>(~(kWip | kWel));
    }
    return value;
}

void SpiFlash::bufferPageByte(uint8_t byte) {
    uint32_t index = state_->bytes - 2 - kAddressBytes;
    // From address 0x12FE, four data bytes land at offsets 0xFE, 0xFF, 0x00 and 0x01 of the same
    // page.
    uint32_t offset = (state_->address + index) & 0xFF;
    state_->page[offset] = byte;
    state_->written[offset / 8] |= static_cast<uint8_t>(1u << (offset % 8));
}

void SpiFlash::deselect() {
    SpiFlashState& s = *state_;
    if (!s.selected) {
        return;
    }
    s.selected = 0;
    if (s.ignored || s.bytes == 0) {
        return;
    }
    switch (s.opcode) {
        case kWriteEnable:
            s.status |= kWel;
            break;
        case kWriteDisable:
            s.status &= static_cast<uint8_t>(~kWel);
            break;
        case kPageProgram:
            // At least one data byte must follow the opcode and the three address bytes.
            if ((s.status & kWel) && s.bytes > 1 + kAddressBytes) {
                programPage();
            }
            break;
        case kChipErase:
        case kChipEraseAlt:
            if (s.status & kWel) {
                eraseChip();
            }
            break;
        default:
            break;
    }
}

void SpiFlash::programPage() {
    uint32_t base = state_->address & (kSize - 1) & ~0xFFu;
    for (uint32_t offset = 0; offset < 256; ++offset) {
        if (!(state_->written[offset / 8] & (1u << (offset % 8)))) {
            continue;
        }
        uint8_t& cell = memory_[base + offset];
        // Programming 0x3C over 0xF0 leaves 0x30.
        cell &= state_->page[offset];
        if (hasStuckBit_ && base + offset == stuckAddress_) {
            cell |= stuckMask_;
        }
    }
    startWork(programReads_);
}

void SpiFlash::eraseChip() {
    std::memset(memory_, 0xFF, kSize);
    startWork(eraseReads_);
}

// A program or erase ends, as the status reads see it, after that many reads; it also ends the
// write enable.
void SpiFlash::startWork(uint32_t statusReads) {
    // A zero count must finish here, since readStatus() clears WIP only when it counts down to
    // zero.
    if (statusReads == 0 && !wipStuck_) {
        state_->status &= static_cast<uint8_t>(~(kWip | kWel));
        return;
    }
    state_->status |= kWip;
    state_->wipReads = statusReads;
}

}  // namespace emu
