/*
 * Stores a write-ID record in two steps: phase 1 passes its three parts to the property object,
 * and phase 2 returns the result kept in result_. Until phase 1 has run, that result is failure.
 */
#include "LUMUSBCommand_SetKEOWriteID.h"

#include <cstdio>

CLUMUSBCommand_SetKEOWriteID::CLUMUSBCommand_SetKEOWriteID()
    : result_(lumusb::kResultFailure), property_(nullptr) {
    std::fputs("SetKEOWriteID : start", stderr);
    property_ = CLUMUSBProperty_KEO::getInstance();
}

CLUMUSBCommand_SetKEOWriteID::~CLUMUSBCommand_SetKEOWriteID() {
    std::fputs("SetKEOWriteID : end", stderr);
}

int CLUMUSBCommand_SetKEOWriteID::beginCommand() {
    return 0;
}

int CLUMUSBCommand_SetKEOWriteID::endCommand() {
    return 0;
}

int CLUMUSBCommand_SetKEOWriteID::internalOperation(void* buffer, unsigned long* length,
                                                    unsigned char phase) {
    unsigned char* bytes = static_cast<unsigned char*>(buffer);
    // A longer payload passes too, with the parts still taken from their fixed offsets; a shorter
    // one is refused, as the last part would extend past the received data.
    if (phase == 1) {
        // Only a whole record is stored: ID, 16-byte info and 1024-byte block.
        result_ = payloadWhole() && *length >= lumusb::kWriteIdRecordSize
                      ? property_->WriteID(bytes, bytes + lumusb::kWriteIdSize,
                                           bytes + lumusb::kWriteIdSize + lumusb::kWriteIdInfoSize)
                      : lumusb::kResultWrongLength;
    } else if (phase == 2) {
        putResult(bytes, result_);
        *length = lumusb::kResultSize;
        // Phase 1 leaves the operation open for this second request.
        completeOperation();
    }
    return 0;
}
