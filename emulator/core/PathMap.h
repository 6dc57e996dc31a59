#pragma once

#include <string>

namespace emu {

// Whether an absolute reader path is one the emulator serves from under ROOT: the device nodes
// of the tools (/dev/usbpd, /dev/fb0, /dev/mtdN, /dev/mtdblockN, /dev/sdqvcard/..., /dev/rtcN) and
// the SCSI-generic nodes /dev/sgN of a factory PC (the reader on its USB port), /proc/mtd, and
// everything below /opt1, /tmp and /usr/local/vexa.
bool isReaderPath(const char* path);

bool isReaderPath(const std::string& path);

// Whether the path is, or lies below, one of the kernel's trees /dev, /proc and /sys.
bool isKernelTree(const std::string& path);

// The path as the kernel resolves it where no symbolic link is involved: "//" and "/./" are
// one "/", each ".." takes back the name before it, a ".." at "/" stays at "/". A relative path
// keeps its leading "..", an empty result is ".", and a trailing "/" (or "/." or "/..") stays one
// trailing "/", so "/dev/fb0/" still names no device.
std::string normalisePath(const std::string& path);

}  // namespace emu
