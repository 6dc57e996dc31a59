#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "LUMUSBProtocol.h"

namespace factory {

// Direction of a wrapper's data stage.
enum class Direction { DataOut, DataIn };

// One 31-byte USB Mass Storage Command Block Wrapper, little-endian:
//   0  signature 55 53 42 43      4  tag (counts up per wrapper)
//   8  transfer length           12  flags (0x80 data-in, 0x00 data-out)
//  13  LUN (0)                   14  command-block length (10)
//  15  16 command-block bytes: 0 = operation code 0x20, 2 = sub-command, 4 = phase,
//      5 = first argument, 6 = second argument, the rest 0.
using Cbw = std::array<uint8_t, lumusb::kCbwSize>;

// What a factory request asks for; the wrapper is built from it.
struct Request {
    uint8_t subCommand = 0;
    uint8_t phase = 1;
    uint8_t argument1 = 0;
    uint8_t argument2 = 0;
    Direction direction = Direction::DataIn;
    uint32_t transferLength = 0;
};

class CbwBuilder {
  public:
    explicit CbwBuilder(uint32_t firstTag = 1) : tag_(firstTag) {}

    // Builds the wrapper for a request with the next tag.
    Cbw build(const Request& request);
    // The tag the next wrapper gets.
    uint32_t nextTag() const { return tag_; }

  private:
    uint32_t tag_;
};

// Little-endian helpers shared by the builder and the reply decoding.
void putLe32(uint8_t* out, uint32_t value);
uint32_t getLe32(const uint8_t* in);

}  // namespace factory
