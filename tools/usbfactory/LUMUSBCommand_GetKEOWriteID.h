// Sub-command 0x5D: the 1048-byte write-ID record (one request).
#pragma once

#include "LUMUSBCommand.h"
#include "LUMUSBProperty_KEO.h"

class CLUMUSBCommand_GetKEOWriteID : public CLUMUSBCommand {
  public:
    CLUMUSBCommand_GetKEOWriteID();
    ~CLUMUSBCommand_GetKEOWriteID() override;

    int beginCommand() override;
    int endCommand() override;
    int internalOperation(void* buffer, unsigned long* length, unsigned char phase) override;

  private:
    // Borrowed from getInstance() in the constructor and never deleted by this class; the serial
    // and write-ID setters obtain theirs the same way.
    CLUMUSBProperty_KEO* property_;
};
