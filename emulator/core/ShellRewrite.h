#pragma once

#include <functional>
#include <string>

#include "Faults.h"

namespace emu {

// Turns a fixed command line of the reader into the one its shell runs. Paths and programs stay
// as they are: inside the sealed reader the kernel resolves them (mount, umount and mkcramfs
// are the emulator's stand-ins there). What changes:
// - "dd ... of=DEVICE" keeps the device's length (conv=notrunc);
// - a "command PROGRAM exit N" or "command PROGRAM kill" fault replaces that program's run;
//   "command dd cut N" lets dd copy its first N bytes and then exit 1. Such a line that ends in
//   "at K" replaces only the Kth run of its program.
// Commands are split at unquoted ;, |, & so each program of a pipe is handled on its own.
// runs counts one more run of a program (by basename) and returns its number, the first being 1;
// it is called for programs that a "command" fault names.
using RunCount = std::function<long(const std::string& program)>;
std::string rewriteCommand(const std::string& command, const Faults& faults, const RunCount& runs);

}  // namespace emu
