/*
 * Takes a connection value in phase 1 and reports the outcome in phase 2. result_ carries the
 * outcome between the two calls, so one object must serve both; it starts as failure, which phase
 * 2 reports if phase 1 never ran.
 */
#include "LUMUSBCommand_ReqUsbConnect.h"

#include <cstdio>

CLUMUSBCommand_ReqUsbConnect::CLUMUSBCommand_ReqUsbConnect()
    : result_(lumusb::kResultFailure), property_(nullptr) {
    std::fputs("ReqUsbConnect : start", stderr);
    property_ = CLUMUSBProperty_LUM::getInstance();
}

CLUMUSBCommand_ReqUsbConnect::~CLUMUSBCommand_ReqUsbConnect() {
    std::fputs("ReqUsbConnect : end", stderr);
}

int CLUMUSBCommand_ReqUsbConnect::beginCommand() {
    return 0;
}

int CLUMUSBCommand_ReqUsbConnect::endCommand() {
    return 0;
}

int CLUMUSBCommand_ReqUsbConnect::internalOperation(void* buffer, unsigned long* length,
                                                    unsigned char phase) {
    unsigned char* bytes = static_cast<unsigned char*>(buffer);
    if (phase == 1) {
        if (payloadWhole() && *length == lumusb::kConnectValueSize) {
            // Least significant byte first: 01 02 00 00 becomes 0x0201. The top byte is widened
            // before its shift, since 0x80 or more shifted by 24 does not fit a signed int.
            unsigned long value = static_cast<unsigned long>(bytes[0]) | (bytes[1] << 8) |
                                  (bytes[2] << 16) | (static_cast<unsigned long>(bytes[3]) << 24);
            result_ = property_->SetConnectionType(value);
        } else {
            result_ = lumusb::kResultWrongLength;
        }
    } else if (phase == 2) {
        putResult(bytes, result_);
        *length = lumusb::kResultSize;
        completeOperation();
    }
    return 0;
}
