/*
 * Stores a serial number in two steps: phase 1 hands the payload to the property object, and phase
 * 2 sends the saved result back and completes the operation. Both phases must reach the same
 * object, because result_ links them.
 */
#include "LUMUSBCommand_SetKEOSerial.h"

#include <cstdio>

CLUMUSBCommand_SetKEOSerial::CLUMUSBCommand_SetKEOSerial()
    : result_(lumusb::kResultFailure), property_(nullptr) {
    std::fputs("SetKEOSerial : start", stderr);
    property_ = CLUMUSBProperty_KEO::getInstance();
}

CLUMUSBCommand_SetKEOSerial::~CLUMUSBCommand_SetKEOSerial() {
    std::fputs("SetKEOSerial : end", stderr);
}

int CLUMUSBCommand_SetKEOSerial::beginCommand() {
    return 0;
}

int CLUMUSBCommand_SetKEOSerial::endCommand() {
    return 0;
}

int CLUMUSBCommand_SetKEOSerial::internalOperation(void* buffer, unsigned long* length,
                                                   unsigned char phase) {
    unsigned char* bytes = static_cast<unsigned char*>(buffer);
    if (phase == 1) {
        // Judging the length itself is left to WriteSerialNo, which receives it as transferred.
        result_ =
            payloadWhole() ? property_->WriteSerialNo(bytes, *length) : lumusb::kResultWrongLength;
    } else if (phase == 2) {
        putResult(bytes, result_);
        *length = lumusb::kResultSize;
        completeOperation();
    }
    return 0;
}
