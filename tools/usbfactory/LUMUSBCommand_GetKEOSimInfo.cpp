/*
 * Answers a phase 1 request with the data getsim puts into the transfer buffer, or with its
 * nonzero result as a 4-byte code. The length set here tells the base class how much to send. Both
 * outcomes complete the command, while another phase does nothing.
 */
#include "LUMUSBCommand_GetKEOSimInfo.h"

#include <cstdio>

#include "getsim.h"

CLUMUSBCommand_GetKEOSimInfo::CLUMUSBCommand_GetKEOSimInfo() {
    std::fputs("GetKEOSimInfo : start", stderr);
}

CLUMUSBCommand_GetKEOSimInfo::~CLUMUSBCommand_GetKEOSimInfo() {
    std::fputs("GetKEOSimInfo : end", stderr);
}

int CLUMUSBCommand_GetKEOSimInfo::beginCommand() {
    return 0;
}

int CLUMUSBCommand_GetKEOSimInfo::endCommand() {
    return 0;
}

int CLUMUSBCommand_GetKEOSimInfo::internalOperation(void* buffer, unsigned long* length,
                                                    unsigned char phase) {
    if (phase != 1) {
        return 0;
    }
    unsigned char* bytes = static_cast<unsigned char*>(buffer);
    int result = getsim(bytes);
    if (result == 0) {
        *length = lumusb::kSimInfoSize;
    } else {
        putResult(bytes, result);
        *length = lumusb::kResultSize;
    }
    completeOperation();
    return 0;
}
