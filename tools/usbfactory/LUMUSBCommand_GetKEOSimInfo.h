// Sub-command 0x67: the 53-byte SIM information from getsim.sh (one request).
#pragma once

#include "LUMUSBCommand.h"

class CLUMUSBCommand_GetKEOSimInfo : public CLUMUSBCommand {
  public:
    CLUMUSBCommand_GetKEOSimInfo();
    ~CLUMUSBCommand_GetKEOSimInfo() override;

    int beginCommand() override;
    int endCommand() override;
    int internalOperation(void* buffer, unsigned long* length, unsigned char phase) override;
};
