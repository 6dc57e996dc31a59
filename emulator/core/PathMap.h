#pragma once

#include <string>
#include <vector>

namespace emu {

// The registry of the reader's paths: its trees (/opt1, /tmp, /usr/local/vexa: everything
// below them is the reader's), the nodes the device models serve (each model says which: ask
// deviceFor) and /proc/mtd, the MTD model's table. All are held under ROOT unchanged and bound
// there in the sealed reader; init and run refuse a root among them.
const std::vector<std::string>& readerTrees();
constexpr char kProcMtd[] = "/proc/mtd";

// Whether the path is, or lies below, one of the reader's trees.
bool isInReaderTree(const std::string& path);
// Whether an absolute path is one of the reader's (normalised: "/dev/./fb0" is not).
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
