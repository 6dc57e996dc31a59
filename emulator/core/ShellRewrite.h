#pragma once

#include <string>

#include "Faults.h"

namespace emu {

// Turns a fixed command line of the reader into the one its shell runs. Paths and programs stay
// as they are: inside the sealed reader the kernel resolves them (mount, umount and mkcramfs
// are the emulator's stand-ins there). What changes:
// - "dd ... of=DEVICE" keeps the device's length (conv=notrunc);
// - a "command PROGRAM exit N" or "command PROGRAM kill" fault replaces that program's run;
//   "command dd cut N" lets dd copy its first N bytes and then exit 1.
// Commands are split at unquoted ;, |, & so each program of a pipe is handled on its own.
std::string rewriteCommand(const std::string& command, const Faults& faults);

}  // namespace emu
