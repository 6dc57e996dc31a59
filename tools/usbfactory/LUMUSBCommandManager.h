// Creates the command named by a request's sub-command code and keeps at most one alive.
#pragma once

#include "LUMUSBCommand.h"

class CLUMUSBCommandManager {
  public:
    CLUMUSBCommandManager();
    ~CLUMUSBCommandManager();
    CLUMUSBCommandManager(const CLUMUSBCommandManager&) = delete;
    CLUMUSBCommandManager& operator=(const CLUMUSBCommandManager&) = delete;

    int SetCallbackRWFunc(long long user, void* readFunc, void* writeFunc);
    CLUMUSBCommand* CreateCommand(unsigned char code, unsigned char argument1,
                                  unsigned char argument2);
    // 0 when a command ran the request, -2 when there was none to run it.
    int Operate(_SCSI_PASS_THROUGH_LUM* record);

  private:
    CLUMUSBCommand* current_;
    void* readFunc_;
    void* writeFunc_;
    long long user_;
};
