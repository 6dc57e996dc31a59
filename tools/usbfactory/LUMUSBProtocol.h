// The USB factory protocol as the service and the factory host share it: the Command Block
// Wrapper fields that are read, the sub-commands of the vendor operation, the payload sizes and
// the device's result codes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumusb {

// Command Block Wrapper (USB Mass Storage Bulk-Only Transport), little-endian.
constexpr size_t kCbwSize = 31;
constexpr uint32_t kCbwSignature = 0x43425355;  // bytes 55 53 42 43, "USBC"
constexpr size_t kCbwTransferLengthOffset = 8;
constexpr size_t kCbwFlagsOffset = 12;
constexpr size_t kCbwCommandBlockLengthOffset = 14;
constexpr size_t kCbwCommandBlockOffset = 15;
constexpr uint8_t kCbwDataInFlag = 0x80;  // flags bit 7: data-in (device to host)

// Command-block bytes.
enum : uint8_t {
    kCdbOperation = 0,
    kCdbSubCommand = 2,
    kCdbPhase = 4,
    kCdbArgument1 = 5,
    kCdbArgument2 = 6,
};
constexpr uint8_t kVendorOperation = 0x20;
// The vendor command block: 10 bytes (operation code group 1), all carried into a request.
constexpr uint8_t kCommandBlockLength = 10;

// Sub-commands of the vendor operation.
enum SubCommand : uint8_t {
    kGetProtocolVersion = 0x01,
    kRequestConnect = 0x03,
    kUnlockDevice = 0x04,
    kSetWriteId = 0x5C,
    kGetWriteId = 0x5D,
    kSetSerial = 0x5E,
    kGetSerial = 0x5F,
    kGetSimInfo = 0x67,
};

// Payload sizes.
constexpr size_t kVersionSize = 8;
constexpr size_t kConnectValueSize = 4;
constexpr size_t kPasscodeSize = 8;
constexpr size_t kSerialSize = 32;
constexpr size_t kWriteIdSize = 8;
constexpr size_t kWriteIdInfoSize = 16;
constexpr size_t kWriteIdBlockSize = 1024;
constexpr size_t kWriteIdRecordSize = kWriteIdSize + kWriteIdInfoSize + kWriteIdBlockSize;  // 1048
constexpr size_t kSimInfoSize = 53;
// A result takes the place of the payload as a 4-byte little-endian signed number.
constexpr size_t kResultSize = 4;

// Result codes of the device.
constexpr int32_t kResultSuccess = 0;
constexpr int32_t kResultFailure = -1;
constexpr int32_t kResultTooFewSimFields = -5;
constexpr int32_t kResultWrongLength = -7;
// Operate2's result when no command was there to run the request (not sent to the host).
constexpr int kNoCommand = -2;

}  // namespace lumusb
