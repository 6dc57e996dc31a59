/*
 * Takes the root from the environment and judges whether a directory may serve as one.
 */
#include "EmuRoot.h"

#include <cstdlib>

#include "PathMap.h"

namespace emu {

EmuRoot EmuRoot::fromEnvironment() {
    const char* dir = std::getenv(kVariable);
    return EmuRoot(dir != nullptr ? dir : "");
}

const char* EmuRoot::refusal(const std::string& dir) {
    if (dir.empty() || dir[0] != '/' || normalisePath(dir) != dir) {
        return "the root must be an absolute path without \".\", \"..\" or \"//\"";
    }
    // "/" is already in normal form and isKernelTree() does not match it, so it needs a test of
    // its own.
    if (dir == "/") {
        return "the root cannot be / (the reader's paths would be the host's)";
    }
    if (isReaderPath(dir) || isKernelTree(dir)) {
        return "the root lies in a path of the reader (/tmp, /opt1, /usr/local/vexa, /dev, /proc, "
               "/sys): its own files would be reader paths; choose a directory elsewhere, such as "
               "/var/tmp";
    }
    return nullptr;
}

}  // namespace emu
