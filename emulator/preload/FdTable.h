#pragma once

#include "DeviceModel.h"

namespace emu {

// Which device model opened each descriptor of this process. Lock-free reads: the USB relay
// thread of the emulator closes descriptors of its own while the program works on its.
namespace fdtable {

void set(int fd, DeviceModel* model);
DeviceModel* get(int fd);
void clear(int fd);
// fd2 becomes a copy of fd (dup, dup2, fcntl F_DUPFD).
void copy(int fd, int fd2);

}  // namespace fdtable
}  // namespace emu
