#pragma once

// A controller behind the framebuffer driver (reached through FbInterpose's "/dev/fb0"), for
// unit tests of the tools' request sequences: while one exists it records every driver request,
// keeps registers, collects the words of port streams and the parameters of commands, and models
// the SPI engine with a small NOR flash behind it.
//
// It is kept apart from the emulator's BroadsheetModel and SpiFlash on purpose: those complete
// every transfer and program at once, while these tests need a controller that misbehaves on
// request (a busy bit or write-in-progress that never clears, a set number of busy polls, a
// flash bit stuck at 1) and that records each request, the register traffic and the port words.
// The emulator's model is what the end-to-end tests of the same tools run against.

#include <cstdint>
#include <map>
#include <ostream>
#include <vector>

#include "FbInterpose.h"
#include "SpiCycle.h"

struct BusRequest {
    uint32_t request;
    unsigned long arg;
    bool operator==(const BusRequest& other) const {
        return request == other.request && arg == other.arg;
    }
};

inline void PrintTo(const BusRequest& r, std::ostream* os) {
    *os << std::hex << "{0x" << r.request << ", 0x" << r.arg << "}" << std::dec;
}

struct ControllerCommand {
    unsigned code;
    std::vector<unsigned> params;
};

class FakeBroadsheet : public FbController {
  public:
    FakeBroadsheet();
    ~FakeBroadsheet() override;

    int request(uint32_t request, unsigned long arg) override;
    void closed() override { ++closes; }

    std::map<unsigned, unsigned> regs;
    std::vector<BusRequest> requests;
    // Commands other than register access, with their parameters (port words excluded).
    std::vector<ControllerCommand> commands;
    // Register writes in order (address, value), SPI engine writes included.
    std::vector<std::pair<unsigned, unsigned>> reg_writes;
    std::vector<unsigned> reg_reads;
    // Words moved in through the host memory port, per port stream.
    std::vector<std::vector<unsigned>> port_streams;
    unsigned next_read_word = 0;  // data returned by reads of an open port stream

    // SPI engine and flash.
    std::vector<SpiCycle> cycles;
    std::vector<uint8_t> flash;
    bool busy_stuck = false;
    int busy_reads_per_transfer = 0;  // status reads that still show a byte transfer busy
    bool wip_stuck = false;
    int wip_polls_after_write = 2;  // status reads that still show write in progress
    uint8_t stuck_zero_mask = 0;    // bits of flash byte stuck_byte that will not program to 0
    int stuck_byte = -1;
    bool write_enabled = false;
    int closes = 0;
    uint8_t info[16];

  private:
    enum class Phase { Idle, RegReadAddr, RegRead, RegWriteAddr, RegWriteValue, Port, Params };
    void data(unsigned word);
    unsigned readData();
    void writeRegister(unsigned reg, unsigned value);
    void spiTransfer(unsigned value);
    uint8_t spiIn();
    void endCycle();
    uint32_t cycleAddress() const;

    Phase phase_ = Phase::Idle;
    unsigned addr_ = 0;
    bool selected_ = false;
    int wip_left_ = 0;
    int busy_left_ = 0;
    FbController* previous_;
};
