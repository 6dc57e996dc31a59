/*
 * Checks a passcode in phase 1 and reports the verdict in phase 2, with result_ holding it in
 * between. The decision itself comes from the host service cm_USB_PasswordCheckFunc, and the
 * passcode is erased from both the local copy and the transfer buffer before the verdict is
 * returned.
 */
#include "LUMUSBCommand_UnlockDevice.h"

#include <cstdio>
#include <cstring>

#include "LUMUSBDLL_callback.h"
#include "SecureWipe.h"

CLUMUSBCommand_UnlockDevice::CLUMUSBCommand_UnlockDevice() : result_(lumusb::kResultFailure) {
    std::fputs("UnlockDevice : start", stderr);
}

CLUMUSBCommand_UnlockDevice::~CLUMUSBCommand_UnlockDevice() {
    std::fputs("UnlockDevice : end", stderr);
}

int CLUMUSBCommand_UnlockDevice::beginCommand() {
    return 0;
}

int CLUMUSBCommand_UnlockDevice::endCommand() {
    return 0;
}

int CLUMUSBCommand_UnlockDevice::internalOperation(void* buffer, unsigned long* length,
                                                   unsigned char phase) {
    unsigned char* bytes = static_cast<unsigned char*>(buffer);
    if (phase == 1) {
        result_ = payloadWhole() && *length == lumusb::kPasscodeSize ? USB_UnlockDevice(bytes)
                                                                     : lumusb::kResultWrongLength;
    } else if (phase == 2) {
        putResult(bytes, result_);
        *length = lumusb::kResultSize;
        completeOperation();
    }
    return 0;
}

int CLUMUSBCommand_UnlockDevice::USB_UnlockDevice(void* passcode) {
    unsigned char* bytes = static_cast<unsigned char*>(passcode);
    // One byte more than the passcode, so that a code filling all 8 still ends in a NUL for strlen
    // and the check.
    char text[9];
    std::memcpy(text, bytes, 8);
    text[8] = '\0';
    std::size_t length = std::strlen(text);
    std::memset(bytes + length, 0, 8 - length);
    int accepted = cm_USB_PasswordCheckFunc(text);
    // The passcode does not outlive its check.
    wipe(text, sizeof text);
    std::memset(bytes, 0, 8);
    // The check reports acceptance as nonzero, while the result sent to the host uses 0 for it,
    // hence the translation.
    return accepted != 0 ? lumusb::kResultSuccess : lumusb::kResultFailure;
}
