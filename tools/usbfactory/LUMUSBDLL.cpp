/*
 * Gives C callers access to the one command manager and holds the table of host functions that the
 * service layer looks up. Operate2 decodes a received wrapper into a record on its stack and
 * passes that to the manager. All state is global and has no locking, so callers must serialise
 * their calls.
 */
#include "LUMUSBDLL.h"

#include <cstring>

#include "LUMUSBCommand.h"
#include "LUMUSBCommandManager.h"
#include "LUMUSBProtocol.h"

void* g_funcTab[LUMUSB_FUNC_TAB_SIZE];
unsigned int g_tab_open[3];
CLUMUSBCommandManager* g_pMgr = nullptr;

namespace {

_SCSI_PASS_THROUGH_LUM* setPSPT(_SCSI_PASS_THROUGH_LUM* record, const unsigned char* wrapper) {
    record->direction = (wrapper[lumusb::kCbwFlagsOffset] & lumusb::kCbwDataInFlag) != 0 ? 1 : 0;
    const unsigned char* length = wrapper + lumusb::kCbwTransferLengthOffset;
    // The wrapper stores the length least significant byte first: 00 02 00 00 is 512. Widening
    // each byte first keeps the top shift unsigned.
    record->transferLength =
        static_cast<uint32_t>(length[0]) | static_cast<uint32_t>(length[1]) << 8 |
        static_cast<uint32_t>(length[2]) << 16 | static_cast<uint32_t>(length[3]) << 24;
    std::memcpy(record->cdb, wrapper + lumusb::kCbwCommandBlockOffset, sizeof record->cdb);
    return record;
}

}  // namespace

extern "C" void initCallbackFuncTab(void) {
    std::memset(g_funcTab, 0, sizeof g_funcTab);
    std::memset(g_tab_open, 0, sizeof g_tab_open);
}

extern "C" int setCallbackFuncTab(int slot, void* function) {
    if (slot < 0 || slot >= LUMUSB_FUNC_TAB_SIZE) {
        return -1;
    }
    g_funcTab[slot] = function;
    return 0;
}

extern "C" void initCLUMUSBCommandManager2(void) {
    // Clears the table, so functions installed before this call are lost.
    initCallbackFuncTab();
    g_pMgr = new CLUMUSBCommandManager();
}

extern "C" void deleteCLUMUSBCommandManager2(void) {
    if (g_pMgr != nullptr) {
        delete g_pMgr;
        // Makes a repeated delete do nothing and lets Operate2 report kNoCommand afterwards.
        g_pMgr = nullptr;
    }
}

extern "C" int SetCallbackRWFunc(long long user, void* readFunc, void* writeFunc) {
    if (g_pMgr == nullptr) {
        return -1;
    }
    return g_pMgr->SetCallbackRWFunc(user, readFunc, writeFunc);
}

extern "C" int Operate2(void* wrapper) {
    if (g_pMgr == nullptr) {
        return lumusb::kNoCommand;
    }
    _SCSI_PASS_THROUGH_LUM record;
    setPSPT(&record, static_cast<const unsigned char*>(wrapper));
    return g_pMgr->Operate(&record);
}

extern "C" int getCommandSize2(void) {
    return 44;
}
