#pragma once

#include <string>

namespace emu {

// Whether an absolute reader path is one the emulator serves from under ROOT: the device nodes
// of the tools (/dev/usbpd, /dev/fb0, /dev/mtdN, /dev/mtdblockN, /dev/sdqvcard/..., /dev/rtcN) and
// the SCSI-generic nodes /dev/sgN of a factory PC (the reader on its USB port), /proc/mtd, and
// everything below /opt1, /tmp and /usr/local/vexa.
bool isReaderPath(const char* path);

// Whether the path lies below the root directory dir (then it is already mapped).
bool isUnderRoot(const char* path, const std::string& dir);

}  // namespace emu
