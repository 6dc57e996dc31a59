/*
 * Routes each request to a command object and owns that object between requests. A request with
 * phase 1 creates the command for its sub-command code, and a request with another phase goes to
 * the one already held. The command is deleted once it reports itself finished, when a new one
 * replaces it, or with the manager.
 */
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

// Returns a new object that the caller must delete, or null for an unknown code.
CLUMUSBCommand* newCommand(unsigned char code, unsigned char argument1) {
    switch (code) {
        case lumusb::kGetProtocolVersion:
            return new CLUMUSBCommand_GetUSBProtocolVersion(argument1);
        case lumusb::kRequestConnect:
            return new CLUMUSBCommand_ReqUsbConnect();
        case lumusb::kUnlockDevice:
            return new CLUMUSBCommand_UnlockDevice();
        case lumusb::kSetWriteId:
            return new CLUMUSBCommand_SetKEOWriteID();
        case lumusb::kGetWriteId:
            return new CLUMUSBCommand_GetKEOWriteID();
        case lumusb::kSetSerial:
            return new CLUMUSBCommand_SetKEOSerial();
        case lumusb::kGetSerial:
            return new CLUMUSBCommand_GetKEOSerial();
        case lumusb::kGetSimInfo:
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
    // Comes after the delete because a command such as GetKEOSerial keeps a pointer obtained from
    // getInstance.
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
    // Built before the old command is deleted, so an unknown code leaves current_ as it was, and
    // that pointer, possibly null, is what the caller gets.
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
    if (record->cdb[lumusb::kCdbPhase] == 1) {
        // An earlier command never completed. This is only reported; CreateCommand then replaces
        // it if the new code is known.
        if (current_ != nullptr) {
            std::fputs("\n#### Command Creation Error\n", stderr);
        }
        CreateCommand(record->cdb[lumusb::kCdbSubCommand], record->cdb[lumusb::kCdbArgument1],
                      record->cdb[lumusb::kCdbArgument2]);
    }
    if (current_ == nullptr) {
        return lumusb::kNoCommand;
    }
    std::printf("SetCallback %d \n", static_cast<int>(user_));
    // Handed over on every request, so a command kept from an earlier one uses the callbacks set
    // last.
    current_->SetCallbackRWFunc(user_, readFunc_, writeFunc_);
    std::printf("Operate %x \n", static_cast<unsigned int>(reinterpret_cast<uintptr_t>(readFunc_)));
    current_->Operate(record);
    // Tested only after Operate has returned, since the command marks itself finished while its
    // own code is still running.
    if (!current_->isValid()) {
        delete current_;
        current_ = nullptr;
    }
    return 0;
}
