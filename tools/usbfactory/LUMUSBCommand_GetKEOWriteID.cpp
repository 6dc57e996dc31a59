/*
 * Answers a single request with the write-ID record, which the property object writes straight
 * into the transfer buffer. Phase 1 does all the work and completes the operation; on failure a
 * result code takes the record's place and the reply length shrinks to match.
 */
#include "LUMUSBCommand_GetKEOWriteID.h"

#include <cstdio>

CLUMUSBCommand_GetKEOWriteID::CLUMUSBCommand_GetKEOWriteID() {
    std::fputs("GetKEOWriteID : start", stderr);
    property_ = CLUMUSBProperty_KEO::getInstance();
}

CLUMUSBCommand_GetKEOWriteID::~CLUMUSBCommand_GetKEOWriteID() {
    std::fputs("GetKEOWriteID : end", stderr);
}

int CLUMUSBCommand_GetKEOWriteID::beginCommand() {
    return 0;
}

int CLUMUSBCommand_GetKEOWriteID::endCommand() {
    return 0;
}

int CLUMUSBCommand_GetKEOWriteID::internalOperation(void* buffer, unsigned long* length,
                                                    unsigned char phase) {
    if (phase != 1) {
        return 0;
    }
    unsigned char* bytes = static_cast<unsigned char*>(buffer);
    // The three destinations lie back to back (ID, info, block), so the buffer needs room for the
    // whole record.
    int result = property_->GetWriteID(bytes, bytes + lumusb::kWriteIdSize,
                                       bytes + lumusb::kWriteIdSize + lumusb::kWriteIdInfoSize);
    if (result == 0) {
        *length = lumusb::kWriteIdRecordSize;
    } else {
        putResult(bytes, result);
        *length = lumusb::kResultSize;
    }
    completeOperation();
    return 0;
}
