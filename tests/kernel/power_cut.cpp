// The guest's power cut inside the store's own raw writes, linked into key_life: its pwrite comes
// before the C library's. With KW_POWER_CUT_WRITE=N in the environment, once the process's writes
// on an MTD character device reach N bytes the power goes (0: before the first): the part of
// the write before the cut is programmed (on NAND in whole pages, 0xFF after the cut, which
// programs nothing, as a page whose programming stopped there holds), then the process's group is
// killed with SIGKILL. Without it every write goes to the next definition (the C library, or the
// emulator's preload library, which cuts the power itself with "power cut write N").
#include <dlfcn.h>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The C library's name behind pwrite as the headers route it (64-bit offsets on 32-bit targets).
#if defined(__USE_FILE_OFFSET64) && __WORDSIZE == 32
const char kPwriteName[] = "pwrite64";
#else
const char kPwriteName[] = "pwrite";
#endif
constexpr unsigned kMtdCharMajor = 90;

using PwriteFn = ssize_t (*)(int, const void*, size_t, off_t);

PwriteFn nextPwrite() {
    static const PwriteFn fn = reinterpret_cast<PwriteFn>(dlsym(RTLD_NEXT, kPwriteName));
    return fn;
}

// N of KW_POWER_CUT_WRITE, or -1 when there is none.
long cutAt() {
    static const long at = [] {
        const char* text = std::getenv("KW_POWER_CUT_WRITE");
        char* end = nullptr;
        const long n = text == nullptr ? -1 : std::strtol(text, &end, 10);
        return text != nullptr && *text != '\0' && *end == '\0' && n >= 0 ? n : -1;
    }();
    return at;
}

bool onMtd(int fd) {
    struct stat st = {};
    return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) == kMtdCharMajor;
}

// Programs the first `part` bytes of the write, then ends the process group as the power does.
[[noreturn]] void cutPower(int fd, const void* buffer, size_t part, off_t offset) {
    mtd_info_user info = {};
    if (part > 0 && ioctl(fd, MEMGETINFO, &info) == 0 && info.writesize > 0) {
        std::vector<unsigned char> pages(
            (part + info.writesize - 1) / info.writesize * info.writesize, 0xFF);
        std::memcpy(pages.data(), buffer, part);
        if (nextPwrite()(fd, pages.data(), pages.size(), offset) !=
            static_cast<ssize_t>(pages.size())) {
            std::perror("power cut: the part before the cut");
        }
    }
    // Only a process that leads its own group (started with setsid) takes its group with it.
    if (getpgrp() == getpid()) {
        kill(0, SIGKILL);
    }
    kill(getpid(), SIGKILL);
    std::abort();
}

}  // namespace

extern "C" ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
    static long programmed = 0;
    if (cutAt() < 0 || !onMtd(fd)) {
        return nextPwrite()(fd, buffer, count, offset);
    }
    if (programmed + static_cast<long>(count) >= cutAt()) {
        cutPower(fd, buffer, static_cast<size_t>(cutAt() - programmed), offset);
    }
    const ssize_t n = nextPwrite()(fd, buffer, count, offset);
    programmed += n > 0 ? n : 0;
    return n;
}
