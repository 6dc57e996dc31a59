/*
 * Turns trace text into typed records in three stages: fbRequests parses the fb0 lines,
 * registerAccesses folds groups of three requests into register reads and writes, and spiCycles
 * folds the writes into chip-select cycles. Each stage keeps the order of its input, which the
 * next one relies on.
 */
#include "FbTrace.h"

#include "TraceLine.h"

#include <cstdlib>

namespace inkprobe_test {

std::vector<FbRequest> fbRequests(const std::vector<std::string>& traceLines) {
    std::vector<FbRequest> requests;
    for (const TraceLine& line : parseTrace(traceLines, "fb0")) {
        FbRequest r{};
        r.pid = line.pid;
        r.request = line.request;
        r.byAddress = line.arg == "-";
        // Base 16, so "46" gives 0x46; an address is stored as 0 and marked by byAddress.
        r.arg = r.byAddress ? 0 : std::strtoul(line.arg.c_str(), nullptr, 16);
        r.result = line.result;
        requests.push_back(r);
    }
    return requests;
}

std::vector<RegisterAccess> registerAccesses(const std::vector<FbRequest>& requests) {
    std::vector<RegisterAccess> accesses;
    for (size_t i = 0; i < requests.size(); ++i) {
        const FbRequest& r = requests[i];
        if (r.request != 0xFE01 || (r.arg != 0x0010 && r.arg != 0x0011)) {
            continue;
        }
        // An access takes three requests, so a group cut off by the end of the trace yields
        // nothing.
        if (i + 2 >= requests.size() || requests[i + 1].request != 0xFE02) {
            continue;
        }
        unsigned reg = static_cast<unsigned>(requests[i + 1].arg);
        const FbRequest& third = requests[i + 2];
        if (r.arg == 0x0010 && third.request == 0xFE03) {
            accesses.push_back({false, reg, static_cast<unsigned long>(third.result)});
            i += 2;
        } else if (r.arg == 0x0011 && reg != 0x0154 && third.request == 0xFE02) {
            accesses.push_back({true, reg, third.arg});
            // With the loop's own increment this steps past all three requests.
            i += 2;
        }
    }
    return accesses;
}

std::vector<SpiCycle> spiCycles(const std::vector<RegisterAccess>& accesses) {
    std::vector<SpiCycle> cycles;
    bool selected = false;
    for (const RegisterAccess& a : accesses) {
        if (!a.write) {
            continue;
        }
        if (a.reg == 0x0208) {
            // A repeated 1 continues the open cycle. Writing 0x0208=1, 0x0202=0x0105, 0x0202=0,
            // 0x0208=0 gives one cycle with out {0x05} and reads 1.
            if ((a.value & 1) && !selected) {
                cycles.emplace_back();
            }
            selected = (a.value & 1) != 0;
        } else if (a.reg == 0x0202 && selected) {
            if (a.value & 0x0100) {
                cycles.back().out.push_back(static_cast<uint8_t>(a.value & 0xFF));
            } else {
                ++cycles.back().reads;
            }
        }
    }
    return cycles;
}

}  // namespace inkprobe_test
