// Sub-command 0x03: a 4-byte connection request, then its 4-byte result (two requests).
#pragma once

#include "LUMUSBCommand.h"
#include "LUMUSBProperty_LUM.h"

class CLUMUSBCommand_ReqUsbConnect : public CLUMUSBCommand {
  public:
    CLUMUSBCommand_ReqUsbConnect();
    ~CLUMUSBCommand_ReqUsbConnect() override;

    int beginCommand() override;
    int endCommand() override;
    int internalOperation(void* buffer, unsigned long* length, unsigned char phase) override;

  private:
    int result_;
    CLUMUSBProperty_LUM* property_;
};
