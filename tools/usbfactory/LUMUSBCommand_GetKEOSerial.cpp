/*
 * Answers a phase 1 request by having the property object write the serial number straight into
 * the transfer buffer. A nonzero result is sent as a 4-byte code instead. Either way the command
 * then completes, so the manager deletes it; other phases leave it waiting with no reply.
 */
#include "LUMUSBCommand_GetKEOSerial.h"

#include <cstdio>

CLUMUSBCommand_GetKEOSerial::CLUMUSBCommand_GetKEOSerial() {
    std::fputs("GetKEOSerial : start", stderr);
    property_ = CLUMUSBProperty_KEO::getInstance();
}

CLUMUSBCommand_GetKEOSerial::~CLUMUSBCommand_GetKEOSerial() {
    std::fputs("GetKEOSerial : end", stderr);
}

int CLUMUSBCommand_GetKEOSerial::beginCommand() {
    return 0;
}

int CLUMUSBCommand_GetKEOSerial::endCommand() {
    return 0;
}

int CLUMUSBCommand_GetKEOSerial::internalOperation(void* buffer, unsigned long* length,
                                                   unsigned char phase) {
    if (phase != 1) {
        return 0;
    }
    unsigned char* bytes = static_cast<unsigned char*>(buffer);
    int result = property_->GetSerialNo(bytes);
    if (result == 0) {
        *length = lumusb::kSerialSize;
    } else {
        putResult(bytes, result);
        *length = lumusb::kResultSize;
    }
    completeOperation();
    return 0;
}
