#include "LUMUSBCommandManager.h"

#include <cstdint>
#include <cstdio>

#include "LUMUSBCommand_GetKEOSerial.h"
#include "LUMUSBCommand_GetKEOSimInfo.h"
#include "LUMUSBCommand_GetKEOWriteID.h"
#include "LUMUSBCommand_GetUSBProtocolVersion.h"
#include "LUMUSBCommand_ReqUsbConnect.h"
#include "LUMUSBCommand_SetKEOSerial.h"
#include "LUMUSBCommand_SetKEOWriteID.h"
#include "LUMUSBCommand_UnlockDevice.h"
#include "LUMUSBProperty_KEO.h"

namespace {

CLUMUSBCommand* newCommand(unsigned char code, unsigned char argument1) {
    switch (code) {
        case 0x01:
            return new CLUMUSBCommand_GetUSBProtocolVersion(argument1);
        case 0x03:
            return new CLUMUSBCommand_ReqUsbConnect();
        case 0x04:
            return new CLUMUSBCommand_UnlockDevice();
        case 0x5C:
            return new CLUMUSBCommand_SetKEOWriteID();
        case 0x5D:
            return new CLUMUSBCommand_GetKEOWriteID();
        case 0x5E:
            return new CLUMUSBCommand_SetKEOSerial();
        case 0x5F:
            return new CLUMUSBCommand_GetKEOSerial();
        case 0x67:
            return new CLUMUSBCommand_GetKEOSimInfo();
        default:
            return nullptr;
    }
}

}  // namespace

CLUMUSBCommandManager::CLUMUSBCommandManager()
    : current_(nullptr), readFunc_(nullptr), writeFunc_(nullptr), user_(0) {}

CLUMUSBCommandManager::~CLUMUSBCommandManager() {
    // A command still waiting for its second request goes with the manager.
    delete current_;
    current_ = nullptr;
    CLUMUSBProperty_KEO::deleteInstance();
}

int CLUMUSBCommandManager::SetCallbackRWFunc(long long user, void* readFunc, void* writeFunc) {
    user_ = user;
    readFunc_ = readFunc;
    writeFunc_ = writeFunc;
    return 0;
}

CLUMUSBCommand* CLUMUSBCommandManager::CreateCommand(unsigned char code, unsigned char argument1,
                                                     unsigned char) {
    CLUMUSBCommand* created = newCommand(code, argument1);
    if (created == nullptr) {
        std::fprintf(stderr, "#### Don't know cmd:%02x\n", code);
        return current_;
    }
    delete current_;
    current_ = created;
    return current_;
}

int CLUMUSBCommandManager::Operate(_SCSI_PASS_THROUGH_LUM* record) {
    if (record->cdb[kCdbPhase] == 1) {
        if (current_ != nullptr) {
            std::fputs("\n#### Command Creation Error\n", stderr);
        }
        CreateCommand(record->cdb[kCdbSubCommand], record->cdb[kCdbArgument1],
                      record->cdb[kCdbArgument2]);
    }
    if (current_ == nullptr) {
        return -2;
    }
    std::printf("SetCallback %d \n", static_cast<int>(user_));
    current_->SetCallbackRWFunc(user_, readFunc_, writeFunc_);
    std::printf("Operate %x \n", static_cast<unsigned int>(reinterpret_cast<uintptr_t>(readFunc_)));
    current_->Operate(record);
    if (!current_->isValid()) {
        delete current_;
        current_ = nullptr;
    }
    return 0;
}
