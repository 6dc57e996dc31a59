#pragma once

// Reading the framebuffer driver's requests back from the emulator's trace, and rebuilding from
// them the register accesses and the SPI chip-select cycles the tools made.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "SpiCycle.h"

namespace inkprobe_test {

struct FbRequest {
    pid_t pid;
    uint32_t request;
    bool byAddress;  // "-": the argument was a record address
    unsigned long arg;
    long result;
    bool operator==(const FbRequest& o) const {
        return request == o.request && byAddress == o.byAddress && arg == o.arg;
    }
};

// The fb0 lines of a trace, in order.
std::vector<FbRequest> fbRequests(const std::vector<std::string>& traceLines);

struct RegisterAccess {
    bool write;
    unsigned reg;
    unsigned long value;  // written, or the result of the read
};

// Register reads (0x0010 reg, read) and writes (0x0011 reg value) in order; other commands and
// port streams are skipped.
std::vector<RegisterAccess> registerAccesses(const std::vector<FbRequest>& requests);

using ::SpiCycle;

// Chip-select cycles from the writes of registers 0x0208 and 0x0202.
std::vector<SpiCycle> spiCycles(const std::vector<RegisterAccess>& accesses);

}  // namespace inkprobe_test
