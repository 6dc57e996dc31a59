#pragma once

#include <cstdint>

#include "Panel.h"
#include "SpiFlash.h"

namespace emu {

// Registers and host-bus state of the controller, kept in a mapped state file so that they carry
// from one program run to the next.
struct ControllerState {
    static constexpr uint32_t kMagic = 0x42534D32;  // "BSM2"
    static constexpr int kRegisterWords = 0x200;    // registers 0x0000 to 0x03FE

    uint32_t magic;
    uint32_t size;
    uint16_t regs[kRegisterWords];
    uint16_t command;     // last command code
    uint16_t paramCount;  // parameters received for it
    uint16_t params[6];
    uint16_t readAddress;  // register named by command 0x0010
    uint8_t readPending;
    uint8_t portOpen;       // command 0x0011 with 0x0154: data words go through the memory port
    uint8_t transfer;       // Transfer: what the port moves
    uint8_t loadFormat;     // pixel format of an image load (bits 5 and 4 of its parameter)
    uint8_t loadRotation;   // rotation of an image load, latched from register 0x0140
    uint8_t busyPolls;      // polls a busy bit stays set for (reader-emu init --busy-polls)
    uint32_t streamWords;   // words moved through the port in this transfer
    uint32_t burstAddress;  // byte address of an SDRAM burst
    uint32_t burstCount;    // word count of an SDRAM burst
    SpiFlashState flash;
};

// Memory the controller works on; all of it is owned by the caller.
struct ControllerMemory {
    ControllerState* state;
    uint8_t* sdram;  // kSdramSize bytes; the image memory is its first kPanelBytes
    uint8_t* panel;  // kPanelBytes: what the panel shows
    uint8_t* flash;  // SpiFlash::kSize bytes
};

// Model of the Broadsheet e-paper controller behind the framebuffer driver: the host bus
// (command codes, data words in and out), the register file, the host memory port with image
// loads and SDRAM bursts, full and area display updates and the SPI engine with its flash.
//
// Commands: 0x0010 reg (read), 0x0011 reg value (write; 0x0011 0x0154 opens the memory port),
// 0x001C / 0x001D addrLo addrHi countLo countHi (SDRAM burst read / write, byte address, word
// count), 0x001E (burst end), 0x0020 fmt (image load, 8 bits per pixel for fmt 0x0030, two
// pixels a word, low byte first; rotation from register 0x0140 bits 9 and 8), 0x0023 (load
// end), 0x0030 addrLo addrHi (read the waveform header from flash into 0x0354 to 0x035E),
// 0x0033 mode<<8 (full update), 0x0034 mode<<8 x1 y1 x2 y2 (area update, corners inclusive,
// panel coordinates), 0x0006, 0x0028, 0x0029, 0x0037 (start and engine waits).
//
// Busy: every command but 0x0010 and 0x0011 keeps HRDY low, once its last parameter is in, for
// busyPolls bus operations or until the host waits for HRDY (waitHostReady). A command, data
// word or read while HRDY is low is lost and counts as a protocol error.
//
// SPI engine: 0x0204 bit 0 enables it; 0x0208 bit 0 is the chip select; a write of 0x0202 moves
// one byte (bit 8 set: send bits 7-0, else clock a byte in), whose answer lands in 0x0200.
// 0x0206 bit 3 (busy) reads set for busyPolls reads of 0x0206 after each transfer; until then
// 0x0200 still holds the byte before, and a transfer or chip-select change is a protocol error
// (the transfer is lost). The flash keeps WIP set for busyPolls + 1 status reads after a page
// program and twice as many after the chip erase. busyPolls 0: everything completes at once.
class BroadsheetModel {
  public:
    static constexpr uint32_t kSdramSize = 0x200000;
    static constexpr uint16_t kRevisionCode = 0x0100;
    static constexpr uint16_t kProductCode = 0x0047;
    static constexpr uint16_t kWaveformAddress = 0x0886;
    static constexpr uint8_t kDefaultBusyPolls = 2;

    explicit BroadsheetModel(const ControllerMemory& memory)
        : mem_(memory), flash_(memory.flash, &memory.state->flash) {}

    // Registers at their reset values, bus idle, flash chip idle.
    static void reset(ControllerState* state);
    static uint16_t resetValue(uint16_t reg);

    // The three bus operations of the host interface.
    void command(uint16_t code);
    void writeData(uint16_t word);
    uint16_t readData();
    // The host saw HRDY high (the driver's wait): the command in progress has ended.
    void waitHostReady() { hostBusy_ = 0; }
    // The protocol error of the last bus operation ("extra-data-word", "controller-busy",
    // "spi-busy"), or null; reading it clears it.
    const char* takeProtocolError() {
        const char* error = protocolError_;
        protocolError_ = nullptr;
        return error;
    }

    // The next data word is a parameter of a full or area update.
    bool takesUpdateParameters() const;

    uint16_t readRegister(uint16_t reg) const;
    void writeRegister(uint16_t reg, uint16_t value);

    // Driver paths: take an area of a frame (1024 x 600, or 600 x 1024 for odd rotations, rows
    // packed) into image memory, turned by rotation; update the panel in a mode.
    void loadFrameArea(const uint8_t* frame, int rotation, const Rect& area);
    bool updatePanel(int mode, const Rect& panelArea);
    // Reads the waveform header at a flash byte address into registers 0x0354 to 0x035E.
    void loadWaveformHeader(uint32_t address);

    SpiFlash& flash() { return flash_; }
    uint8_t* imageMemory() const { return mem_.sdram; }
    // Fault: the SPI engine's busy bit never clears.
    void setSpiBusyStuck(bool stuck) { spiBusyStuck_ = stuck; }

  private:
    enum Transfer : uint8_t { kNone = 0, kImageLoad, kBurstRead, kBurstWrite };

    void takeParameter(uint16_t word);
    void runCommand();
    void startBurst(Transfer kind);
    uint32_t burstByte() const;
    void portWrite(uint16_t word);
    uint16_t portRead();
    void loadImageWord(uint16_t word);
    void spiTransfer(uint16_t value);
    void chipSelect(uint16_t value);
    uint16_t busRead(uint16_t r);
    bool lostWhileBusy();
    uint16_t& reg(uint16_t r) { return mem_.state->regs[(r & 0x3FE) >> 1]; }

    ControllerMemory mem_;
    SpiFlash flash_;
    bool spiBusyStuck_ = false;
    // Busy time is counted in this process only: between two runs the controller has finished.
    int hostBusy_ = 0;        // bus operations until HRDY rises
    int spiBusy_ = 0;         // reads of 0x0206 until the transfer in progress ends
    uint16_t spiBefore_ = 0;  // 0x0200 before that transfer
    const char* protocolError_ = nullptr;
};

}  // namespace emu
