/*
 * Finds the speed-up of the programs' clocks from the environment or else the root's state file,
 * falling back to the unchanged speed on failure.
 */
#include "ClockRate.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "EmuRoot.h"

namespace emu {
namespace {

long parseRate(const char* text) {
    // Text after the digits is ignored, so "10" with a newline gives 10; "0", "abc" and "100001"
    // give 1.
    char* end = nullptr;
    const long rate = std::strtol(text, &end, 10);
    return end != text && rate >= 1 && rate <= kMaxClockRate ? rate : 1;
}

}  // namespace

long clockRate(const char* root) {
    const char* given = std::getenv("READER_EMU_CLOCK_RATE");
    // A non-empty variable decides alone: a bad value gives 1 and the file is not consulted.
    if (given != nullptr && given[0] != '\0') {
        return parseRate(given);
    }
    char path[PATH_MAX];
    const int length = std::snprintf(path, sizeof path, "%s%sclock-rate", root, EmuRoot::kStateDir);
    if (length < 0 || static_cast<size_t>(length) >= sizeof path) {
        return 1;
    }
    const int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC));
    if (fd < 0) {
        return 1;
    }
    char text[32] = {};
    // Reading one byte less than the zeroed buffer holds keeps the text terminated for strtol.
    const ssize_t n = syscall(SYS_read, fd, text, sizeof text - 1);
    syscall(SYS_close, fd);
    return n > 0 ? parseRate(text) : 1;
}

}  // namespace emu
