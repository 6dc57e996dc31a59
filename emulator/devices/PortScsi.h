// The standard SCSI commands that the reader's USB device-port driver answers itself, so that a
// PC's usb-storage attaches the reader (GET_MAX_LUN, then one INQUIRY of 36 bytes): only the
// vendor commands reach the service. Shared by the emulator's SCSI-generic node and the kernel
// witness's stand-in of the driver, so that both answer with the same bytes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace portscsi {

// Operation codes answered here.
enum : uint8_t {
    kTestUnitReady = 0x00,
    kRequestSense = 0x03,
    kInquiry = 0x12,
    kModeSense6 = 0x1A,
    kPreventAllowMediumRemoval = 0x1E,
    kReadCapacity10 = 0x25,
};

// Byte 4 of a 6-byte command block: the allocation length.
constexpr size_t kAllocationLengthOffset = 4;

struct Sense {
    uint8_t key;
    uint8_t asc;  // additional sense code
    uint8_t ascq;
};
constexpr Sense kNoSense = {0x00, 0x00, 0x00};
// ILLEGAL REQUEST, INVALID COMMAND OPERATION CODE: every other command.
constexpr Sense kInvalidOperationCode = {0x05, 0x20, 0x00};

// Fixed-format sense data: response code 70h, the key at 2, 10 more bytes from 8 (byte 7), the
// code and qualifier at 12 and 13.
constexpr size_t kFixedSenseSize = 18;
constexpr uint8_t kFixedSenseCode = 0x70;
inline std::vector<uint8_t> fixedSense(const Sense& sense) {
    std::vector<uint8_t> data(kFixedSenseSize, 0);
    data[0] = kFixedSenseCode;
    data[2] = sense.key;
    data[7] = kFixedSenseSize - 8;
    data[12] = sense.asc;
    data[13] = sense.ascq;
    return data;
}

// Standard INQUIRY data: a direct-access device, removable, SPC-2, response format 2, then the
// vendor (8 bytes), product (16) and revision (4).
constexpr size_t kInquirySize = 36;
// clang-format off
constexpr uint8_t kInquiryData[kInquirySize] = {
    0x00, 0x80, 0x02, 0x02, kInquirySize - 5, 0, 0, 0,
    'R', 'e', 'a', 'd', 'e', 'r', ' ', ' ',
    'F', 'a', 'c', 't', 'o', 'r', 'y', ' ', 'p', 'o', 'r', 't', ' ', ' ', ' ', ' ',
    '1', '.', '0', ' '};
// clang-format on

// READ CAPACITY(10): last block 0, blocks of 512 bytes (big-endian); MODE SENSE(6): a header of
// no mode pages.
constexpr uint8_t kCapacityData[8] = {0, 0, 0, 0, 0x00, 0x00, 0x02, 0x00};
constexpr uint8_t kModeSenseData[4] = {3, 0, 0, 0};

struct Answer {
    bool good;                  // the status: GOOD, or FAILED (CHECK CONDITION)
    std::vector<uint8_t> data;  // the data-in bytes, at most what the command allows
};

// The answer to the command block cb (at least 6 bytes). sense is what the driver holds for the
// next REQUEST SENSE: a refused command sets it, REQUEST SENSE reports it and clears it.
inline Answer answer(const uint8_t* cb, Sense& sense) {
    const size_t allocation = cb[kAllocationLengthOffset];
    auto upTo = [allocation](const uint8_t* data, size_t count) {
        return std::vector<uint8_t>(data, data + std::min(count, allocation));
    };
    switch (cb[0]) {
        case kTestUnitReady:
        case kPreventAllowMediumRemoval:
            return {true, {}};
        case kInquiry:
            return {true, upTo(kInquiryData, kInquirySize)};
        case kRequestSense: {
            const std::vector<uint8_t> data = fixedSense(sense);
            sense = kNoSense;
            return {true, upTo(data.data(), data.size())};
        }
        case kReadCapacity10:
            return {true,
                    std::vector<uint8_t>(kCapacityData, kCapacityData + sizeof kCapacityData)};
        case kModeSense6:
            return {true, upTo(kModeSenseData, sizeof kModeSenseData)};
        default:
            sense = kInvalidOperationCode;
            return {false, {}};
    }
}

}  // namespace portscsi
