/*
 * Plays the display controller behind the tools' driver requests. request() records each call;
 * FE01 then sets a phase, which decides what data() and readData() do with the words of FE02 and
 * FE03. Register writes to 0x0208 and 0x0202 drive the SPI model: the first opens and closes a
 * cycle, the second moves one byte. Flash reads are answered within the cycle, while write enable,
 * erase and program take effect only when the cycle closes.
 */
#include "FakeBroadsheet.h"

#include <cstring>

namespace {

// A write addressed to this register opens a stream of words instead of storing one value.
const unsigned kPortReg = 0x0154;

}  // namespace

FakeBroadsheet::FakeBroadsheet() : flash(65536, 0xFF) {
    regs[0x0000] = 0x0300;
    regs[0x0002] = 0x0047;
    for (int i = 0; i < 16; ++i) {
        info[i] = static_cast<uint8_t>(0xA0 + i);
    }
    // Keeping the replaced controller lets fakes nest, provided they are destroyed in reverse
    // order of creation.
    previous_ = set_fb_controller(this);
}

FakeBroadsheet::~FakeBroadsheet() {
    set_fb_controller(previous_);
}

int FakeBroadsheet::request(uint32_t request, unsigned long arg) {
    requests.push_back({request, arg});
    switch (request) {
        case 0xFE01:
            if (arg == 0x0010) {
                phase_ = Phase::RegReadAddr;
            } else if (arg == 0x0011) {
                phase_ = Phase::RegWriteAddr;
            } else {
                // Any other code is a command, and the data words up to the next FE01 are
                // collected as its parameters.
                phase_ = Phase::Params;
                commands.push_back({static_cast<unsigned>(arg), {}});
            }
            return 0;
        case 0xFE02:
            data(static_cast<unsigned>(arg));
            return 0;
        case 0xFE03:
            return static_cast<int>(readData());
        case 0xFE04:
            return 0;
        case 0x4698:
            // Here arg is the address of the caller's buffer, which must have room for the 16
            // bytes of info.
            memcpy(reinterpret_cast<void*>(arg), info, sizeof info);
            return 0;
        default:
            return 0;
    }
}

void FakeBroadsheet::data(unsigned word) {
    switch (phase_) {
        case Phase::RegReadAddr:
            addr_ = word;
            phase_ = Phase::RegRead;
            break;
        case Phase::RegWriteAddr:
            addr_ = word;
            if (word == kPortReg) {
                // The stream stays open until the next FE01, whereas an ordinary register takes
                // one value and returns to Idle.
                port_streams.emplace_back();
                phase_ = Phase::Port;
            } else {
                phase_ = Phase::RegWriteValue;
            }
            break;
        case Phase::RegWriteValue:
            writeRegister(addr_, word);
            phase_ = Phase::Idle;
            break;
        case Phase::Port:
            port_streams.back().push_back(word);
            break;
        case Phase::Params:
            commands.back().params.push_back(word);
            break;
        case Phase::Idle:
        // Words with no place to go are dropped here, though request() has already recorded them.
        case Phase::RegRead:
            break;
    }
}

unsigned FakeBroadsheet::readData() {
    if (phase_ == Phase::Port) {
        // Counting up gives each word read from the port a distinct value, so a test can check
        // order and completeness.
        return next_read_word++;
    }
    if (phase_ != Phase::RegRead) {
        return 0;
    }
    // One address yields one value; a further FE03 without a new address returns 0.
    phase_ = Phase::Idle;
    reg_reads.push_back(addr_);
    if (addr_ == 0x0206) {
        // The state is taken before the countdown: with busy_left_ at 2, two reads show busy and
        // the third is clear. The bit is added to the reply only, not stored in regs.
        bool busy = busy_stuck || busy_left_ > 0;
        if (busy_left_ > 0) {
            --busy_left_;
        }
        return regs[addr_] | (busy ? 0x0008u : 0x0000u);
    }
    return regs[addr_];
}

void FakeBroadsheet::writeRegister(unsigned reg, unsigned value) {
    reg_writes.emplace_back(reg, value);
    regs[reg] = value;
    if (reg == 0x0208) {
        if (value & 1) {
            selected_ = true;
            cycles.emplace_back();
        } else if (selected_) {
            selected_ = false;
            endCycle();
        }
    } else if (reg == 0x0202) {
        busy_left_ = busy_reads_per_transfer;
        if (selected_) {
            spiTransfer(value);
        }
    }
}

void FakeBroadsheet::spiTransfer(unsigned value) {
    SpiCycle& cycle = cycles.back();
    // Bit 8 marks a byte going out: 0x019F sends 9F. Without it a byte is fetched into 0x0200, and
    // reads is raised afterwards so that spiIn() counts from 0.
    if (value & 0x0100) {
        cycle.out.push_back(static_cast<uint8_t>(value & 0xFF));
        return;
    }
    regs[0x0200] = spiIn();
    ++cycle.reads;
}

// Joins the three bytes after the command, highest first: 03 01 02 03 gives 0x010203. At least
// four bytes must have been sent, which both callers check beforehand.
uint32_t FakeBroadsheet::cycleAddress() const {
    const SpiCycle& cycle = cycles.back();
    return static_cast<uint32_t>(cycle.out[1]) << 16 | cycle.out[2] << 8 | cycle.out[3];
}

uint8_t FakeBroadsheet::spiIn() {
    const SpiCycle& cycle = cycles.back();
    if (cycle.out.empty()) {
        return 0xFF;
    }
    switch (cycle.out[0]) {
        case 0x05: {
            bool wip = wip_stuck || wip_left_ > 0;
            if (wip_left_ > 0) {
                --wip_left_;
            }
            return static_cast<uint8_t>((wip ? 0x01 : 0x00) | (write_enabled ? 0x02 : 0x00));
        }
        case 0x9F: {
            const uint8_t id[] = {0x20, 0x20, 0x11};
            return cycle.reads < 3 ? id[cycle.reads] : 0xFF;
        }
        case 0x03:
            if (cycle.out.size() < 4) {
                return 0xFF;
            }
            // Each read in the cycle moves one byte on, and the address wraps at the flash size:
            // 0x10000 reads byte 0 of 65536.
            return flash[(cycleAddress() + static_cast<uint32_t>(cycle.reads)) % flash.size()];
        default:
            return 0xFF;
    }
}

void FakeBroadsheet::endCycle() {
    const SpiCycle& cycle = cycles.back();
    if (cycle.out.empty()) {
        return;
    }
    switch (cycle.out[0]) {
        case 0x06:
            write_enabled = true;
            break;
        case 0x04:
            write_enabled = false;
            break;
        case 0xC7:
            // Erase and program need a preceding write enable and use it up, so the next one needs
            // its own 06 cycle.
            if (write_enabled) {
                std::fill(flash.begin(), flash.end(), 0xFF);
                write_enabled = false;
                wip_left_ = wip_polls_after_write;
            }
            break;
        case 0x02:
            // More than four bytes means that at least one data byte follows the command and
            // address.
            if (write_enabled && cycle.out.size() > 4) {
                // Only the low eight address bits advance, so data wraps within its 256-byte page:
                // two bytes sent to 0x12FF land at 0x12FF and 0x1200.
                uint32_t base = cycleAddress() & ~0xFFu;
                uint32_t offset = cycleAddress() & 0xFFu;
                for (size_t i = 4; i < cycle.out.size(); ++i) {
                    uint32_t at = (base + offset) % flash.size();
                    uint8_t byte = cycle.out[i];
                    if (static_cast<int>(at) == stuck_byte) {
                        // Forcing these bits to 1 makes the AND below leave them as they were:
                        // mask 0x01 on an erased byte programmed with 0x00 leaves 0x01. The
                        // default stuck_byte of -1 matches no address.
                        byte |= stuck_zero_mask;
                    }
                    // Programming can only clear bits, as in NOR flash; 0xF0 over 0x0F gives 0x00,
                    // and only an erase brings ones back.
                    flash[at] &= byte;
                    offset = (offset + 1) & 0xFFu;
                }
                write_enabled = false;
                wip_left_ = wip_polls_after_write;
            }
            break;
        default:
            break;
    }
}
