// Sub-command 0x5E: the serial number, then the 4-byte result (two requests).
#pragma once

#include "LUMUSBCommand.h"
#include "LUMUSBProperty_KEO.h"

class CLUMUSBCommand_SetKEOSerial : public CLUMUSBCommand {
  public:
    CLUMUSBCommand_SetKEOSerial();
    ~CLUMUSBCommand_SetKEOSerial() override;

    int beginCommand() override;
    int endCommand() override;
    int internalOperation(void* buffer, unsigned long* length, unsigned char phase) override;

  private:
    int result_;
    CLUMUSBProperty_KEO* property_;
};
