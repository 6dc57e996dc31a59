// Sub-command 0x01: the protocol version text for a connection type (one request).
#pragma once

#include "LUMUSBCommand.h"

class CLUMUSBCommand_GetUSBProtocolVersion : public CLUMUSBCommand {
  public:
    explicit CLUMUSBCommand_GetUSBProtocolVersion(unsigned short connectionType);

    // The 8-digit version text of the connection type: 0, or -1 for an unknown type.
    int GetType(unsigned char* buffer);
    ~CLUMUSBCommand_GetUSBProtocolVersion() override;

    int beginCommand() override;
    int endCommand() override;
    int internalOperation(void* buffer, unsigned long* length, unsigned char phase) override;

  private:
    unsigned short connectionType_;
};
