/*
 * Lays out a Request as the fixed block sent ahead of each transfer. Numbers are written byte by
 * byte, so host byte order and alignment do not matter.
 */
#include "CbwBuilder.h"

namespace factory {

// 0x01020304 is stored as 04 03 02 01.
void putLe32(uint8_t* out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
    out[2] = static_cast<uint8_t>(value >> 16);
    out[3] = static_cast<uint8_t>(value >> 24);
}

uint32_t getLe32(const uint8_t* in) {
    // Widening before the shift keeps a top byte of 0x80 or more out of a signed int's sign bit.
    return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
           static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

Cbw CbwBuilder::build(const Request& request) {
    // Zero-filled, so command-block bytes not set below go out as 0.
    Cbw cbw{};
    putLe32(&cbw[0], lumusb::kCbwSignature);
    putLe32(&cbw[4], tag_++);
    putLe32(&cbw[lumusb::kCbwTransferLengthOffset], request.transferLength);
    cbw[lumusb::kCbwFlagsOffset] =
        request.direction == Direction::DataIn ? lumusb::kCbwDataInFlag : 0;
    cbw[13] = 0;
    cbw[lumusb::kCbwCommandBlockLengthOffset] = lumusb::kCommandBlockLength;
    uint8_t* block = &cbw[lumusb::kCbwCommandBlockOffset];
    block[lumusb::kCdbOperation] = lumusb::kVendorOperation;
    block[lumusb::kCdbSubCommand] = request.subCommand;
    block[lumusb::kCdbPhase] = request.phase;
    block[lumusb::kCdbArgument1] = request.argument1;
    block[lumusb::kCdbArgument2] = request.argument2;
    return cbw;
}

}  // namespace factory
