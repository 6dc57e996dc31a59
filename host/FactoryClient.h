#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CbwBuilder.h"
#include "LUMUSBProtocol.h"
#include "Transport.h"

namespace factory {

// The device's sub-commands, payload sizes and result codes, as factory::kGetSerial and so on.
using namespace lumusb;

// What came back for a request.
struct Reply {
    enum Kind {
        Payload,         // the command's payload at its full size
        Result,          // a 4-byte little-endian signed result
        NoReply,         // the transport failed or nothing arrived in time (transportError)
        UnexpectedSize,  // a reply that is neither the payload size nor 4 bytes
    };
    Kind kind = NoReply;
    int32_t result = 0;            // Result: the device's value
    std::vector<uint8_t> payload;  // the bytes that came (Payload, Result, UnexpectedSize)
    int transportError = 0;        // NoReply: negative errno

    // A one-request command succeeded, or a two-request command reported 0.
    bool ok() const { return kind == Payload || (kind == Result && result == 0); }
};

// Sorts a data-in reply of length bytes: payloadSize bytes are the payload, 4 bytes a result.
Reply decodeReply(const uint8_t* data, size_t length, size_t payloadSize);
// A short text for a device result code ("general failure").
std::string describeResult(int32_t result);
// One line for a reply, for messages ("device result -7 (payload of the wrong length)").
std::string describeReply(const Reply& reply, const std::string& transportText = "");

// The factory PC's side of the protocol over any transport.
class FactoryClient {
  public:
    explicit FactoryClient(Transport& transport) : transport_(transport) {}

    Reply version(uint8_t connectionType);
    // Result: the device's value (the connection count for value 3).
    Reply connect(uint32_t value);
    // passcode: at most 8 characters, NUL-padded to 8.
    Reply unlock(const std::string& passcode);
    Reply setSerial(const std::vector<uint8_t>& serial);
    Reply getSerial();
    // record: 1048 bytes (ID, 16 info bytes, 1024 block bytes).
    Reply setWriteId(const std::vector<uint8_t>& record);
    Reply getWriteId();
    Reply sim();

    // A one-request data-in command: phase 1, the reply decoded against payloadSize.
    Reply readCommand(uint8_t subCommand, size_t payloadSize, uint8_t argument1 = 0);
    // A two-request command: phase 1 data-out with the payload, phase 2 data-in of the result.
    Reply writeCommand(uint8_t subCommand, const std::vector<uint8_t>& payload);
    // Any single request, with the request's transfer length as given. Data-out: sends the
    // payload (none when empty) and gives a Result of 0 once sent. Data-in: receives the reply
    // and decodes it against payloadSize.
    Reply request(const Request& request, const std::vector<uint8_t>& payload, size_t payloadSize);

    CbwBuilder& builder() { return builder_; }
    Transport& transport() { return transport_; }

  private:
    Transport& transport_;
    CbwBuilder builder_;
};

}  // namespace factory
