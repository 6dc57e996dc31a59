#pragma once

#include <cstdint>
#include <vector>

// One chip-select cycle of the controller's SPI engine: the bytes shifted out to the flash and
// the number of bytes clocked in.
struct SpiCycle {
    std::vector<uint8_t> out;
    int reads = 0;
};
