// Sub-command 0x5C: the 1048-byte write-ID record, then the 4-byte result (two requests).
#pragma once

#include "LUMUSBCommand.h"
#include "LUMUSBProperty_KEO.h"

class CLUMUSBCommand_SetKEOWriteID : public CLUMUSBCommand {
  public:
    CLUMUSBCommand_SetKEOWriteID();
    ~CLUMUSBCommand_SetKEOWriteID() override;

    int beginCommand() override;
    int endCommand() override;
    int internalOperation(void* buffer, unsigned long* length, unsigned char phase) override;

  private:
    int result_;
    CLUMUSBProperty_KEO* property_;
};
