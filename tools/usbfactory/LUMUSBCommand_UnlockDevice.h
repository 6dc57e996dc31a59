// Sub-command 0x04: an 8-byte passcode, then the 4-byte verdict (two requests).
#pragma once

#include "LUMUSBCommand.h"

class CLUMUSBCommand_UnlockDevice : public CLUMUSBCommand {
  public:
    CLUMUSBCommand_UnlockDevice();

    // Checks an 8-byte, NUL-padded passcode: 0 when accepted, -1 when refused.
    int USB_UnlockDevice(void* passcode);
    ~CLUMUSBCommand_UnlockDevice() override;

    int beginCommand() override;
    int endCommand() override;
    int internalOperation(void* buffer, unsigned long* length, unsigned char phase) override;

  private:
    int result_;
};
