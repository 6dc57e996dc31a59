#pragma once

#include <string>

#include "EmuRoot.h"
#include "Faults.h"

namespace emu {

// Turns a fixed command line of the reader into the one the PC runs:
// - reader paths inside it (/tmp/x, of=/dev/mtd2, > /tmp/y) become paths under the root;
// - "/bin/mount -t TYPE DEV DIR" and "/bin/umount DIR" run the emulator's stand-ins
//   (tool mount ROOT TYPE DEV DIR, tool umount ROOT DIR); the host's mount never runs;
// - "/sbin/mkcramfs" runs util-linux mkfs.cramfs;
// - "dd ... of=DEVICE" keeps the device's length (conv=notrunc);
// - a "command PROGRAM exit N" or "command PROGRAM kill" fault replaces that program's run;
//   "command dd cut N" lets dd copy its first N bytes and then exit 1.
// Commands are split at unquoted ;, |, & so each program of a pipe is handled on its own.
std::string rewriteCommand(const std::string& command, const EmuRoot& root, const std::string& tool,
                           const Faults& faults);

// Replaces the reader paths inside text with their paths under the root.
std::string mapPathsInText(const std::string& text, const EmuRoot& root);

}  // namespace emu
