// Sub-command 0x5F: the 32-byte serial number (one request).
#pragma once

#include "LUMUSBCommand.h"
#include "LUMUSBProperty_KEO.h"

// Replies to a phase 1 request with the serial number from the shared property object, or with a
// result code if that fails.
class CLUMUSBCommand_GetKEOSerial : public CLUMUSBCommand {
  public:
    CLUMUSBCommand_GetKEOSerial();
    ~CLUMUSBCommand_GetKEOSerial() override;

    int beginCommand() override;
    int endCommand() override;
    int internalOperation(void* buffer, unsigned long* length, unsigned char phase) override;

  private:
    CLUMUSBProperty_KEO* property_;
};
