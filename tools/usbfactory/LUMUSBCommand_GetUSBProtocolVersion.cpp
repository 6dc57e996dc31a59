/*
 * Answers a single request with a fixed version text, picked by the connection type given at
 * construction. Phase 1 lets GetType fill the transfer buffer, or puts a result code there if the
 * type is unknown, and then completes the operation.
 */
#include "LUMUSBCommand_GetUSBProtocolVersion.h"

#include <cstdio>
#include <cstring>

CLUMUSBCommand_GetUSBProtocolVersion::CLUMUSBCommand_GetUSBProtocolVersion(
    unsigned short connectionType)
    : connectionType_(connectionType) {
    std::fputs("GetUSBProtocolVersion : start", stderr);
}

CLUMUSBCommand_GetUSBProtocolVersion::~CLUMUSBCommand_GetUSBProtocolVersion() {
    std::fputs("GetUSBProtocolVersion : end", stderr);
}

int CLUMUSBCommand_GetUSBProtocolVersion::beginCommand() {
    return 0;
}

int CLUMUSBCommand_GetUSBProtocolVersion::endCommand() {
    return 0;
}

int CLUMUSBCommand_GetUSBProtocolVersion::internalOperation(void* buffer, unsigned long* length,
                                                            unsigned char phase) {
    if (phase != 1) {
        return 0;
    }
    unsigned char* bytes = static_cast<unsigned char*>(buffer);
    int result = GetType(bytes);
    if (result == 0) {
        *length = lumusb::kVersionSize;
    } else {
        putResult(bytes, result);
        *length = lumusb::kResultSize;
    }
    completeOperation();
    return 0;
}

int CLUMUSBCommand_GetUSBProtocolVersion::GetType(unsigned char* buffer) {
    static const char* const kVersions[] = {"01000000", "01000010", "00000000", "01000000"};
    // The type is unsigned, so one upper check is enough: 0 to 3 index the table, 4 and above fail
    // before the buffer is touched.
    if (connectionType_ >= sizeof kVersions / sizeof kVersions[0]) {
        return lumusb::kResultFailure;
    }
    // Type 1 gives "01000010". The size is fixed, so the receiver goes by length, not by a NUL.
    std::memcpy(buffer, kVersions[connectionType_], lumusb::kVersionSize);
    return 0;
}
