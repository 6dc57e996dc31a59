/*
 * Decides for each open, close, ioctl and clock_gettime call whether to imitate it or pass it on.
 * open() gives "/dev/fb0" one shared dummy descriptor, and close() and ioctl() recognise that
 * number and turn to the installed controller. The simulated clock hangs on the same path, since
 * requests on the dummy are what move it. Controller, descriptor and clock are process-wide state.
 */
#include "FbInterpose.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <ctime>

namespace {

// The C library's names behind the calls as the headers route them (64-bit offsets and time on
// 32-bit targets).
#if defined(__USE_TIME_BITS64)
const char kIoctlName[] = "__ioctl_time64";
const char kClockName[] = "__clock_gettime64";
#else
const char kIoctlName[] = "ioctl";
const char kClockName[] = "clock_gettime";
#endif
#if defined(__USE_FILE_OFFSET64) && __WORDSIZE == 32
const char kOpenName[] = "open64";
#else
const char kOpenName[] = "open";
#endif

using OpenFn = int (*)(const char*, int, ...);
using CloseFn = int (*)(int);
using IoctlFn = int (*)(int, unsigned long, ...);
using ClockFn = int (*)(clockid_t, timespec*);

template <typename Fn>
Fn next_definition(const char* name) {
    // RTLD_NEXT searches only after the object that holds this code. An ordinary lookup could find
    // the functions defined below and make them call themselves.
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

OpenFn real_open() {
    // The static local does the lookup once, on the first call.
    static OpenFn fn = next_definition<OpenFn>(kOpenName);
    return fn;
}

CloseFn real_close() {
    static CloseFn fn = next_definition<CloseFn>("close");
    return fn;
}

IoctlFn real_ioctl() {
    static IoctlFn fn = next_definition<IoctlFn>(kIoctlName);
    return fn;
}

ClockFn real_clock() {
    static ClockFn fn = next_definition<ClockFn>(kClockName);
    return fn;
}

FbController* g_controller = nullptr;
int g_dummy_fd = -1;

struct Frozen {
    bool on = false;
    long long now_ns = 0;
    long long start_ns = 0;
    long long step_ns = 0;
} g_clock;

int dummy_fd() {
    if (g_dummy_fd < 0) {
        g_dummy_fd = real_open()("/dev/null", O_RDWR | O_CLOEXEC);
    }
    return g_dummy_fd;
}

bool is_dummy(int fd) {
    // g_dummy_fd is -1 until the first open, so without the range check close(-1) would be taken
    // for the dummy.
    return fd >= 0 && fd == g_dummy_fd;
}

bool needs_mode(int flags) {
    // O_TMPFILE consists of several bits, one shared with O_DIRECTORY, so all of them must match.
    // Only these flags promise a mode argument, and reading one that was not passed is undefined.
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

}  // namespace

FbController* set_fb_controller(FbController* controller) {
    FbController* previous = g_controller;
    g_controller = controller;
    return previous;
}

// Starts from the real time, so frozen readings stay comparable with earlier ones. There is one
// g_clock: a second instance restarts it, and destroying either one ends the freeze.
FrozenMonotonicClock::FrozenMonotonicClock(long ms_per_request) {
    timespec t{};
    real_clock()(CLOCK_MONOTONIC, &t);
    g_clock.now_ns = static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
    g_clock.start_ns = g_clock.now_ns;
    g_clock.step_ns = static_cast<long long>(ms_per_request) * 1000000LL;
    g_clock.on = true;
}

FrozenMonotonicClock::~FrozenMonotonicClock() {
    g_clock.on = false;
}

long FrozenMonotonicClock::elapsed_ms() const {
    // With 5 ms per request, three requests give 15.
    return static_cast<long>((g_clock.now_ns - g_clock.start_ns) / 1000000LL);
}

extern "C" int open(const char* path, int flags, ...) {
    unsigned mode = 0;
    if (needs_mode(flags)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, unsigned);
        va_end(args);
    }
    if (std::strcmp(path, "/dev/fb0") == 0) {
        return dummy_fd();
    }
    return real_open()(path, flags, mode);
}

extern "C" int close(int fd) {
    if (is_dummy(fd)) {
        if (g_controller != nullptr) {
            g_controller->closed();
        }
        // The descriptor itself stays open, so the next open of "/dev/fb0" returns the same
        // number.
        return 0;
    }
    return real_close()(fd);
}

extern "C" int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    unsigned long arg = va_arg(args, unsigned long);
    va_end(args);
    if (!is_dummy(fd)) {
        return real_ioctl()(fd, request, arg);
    }
    if (g_clock.on) {
        // Time moves before the request is handled, and also when no controller is installed.
        g_clock.now_ns += g_clock.step_ns;
    }
    if (g_controller == nullptr) {
        return real_ioctl()(fd, request, arg);
    }
    return g_controller->request(static_cast<uint32_t>(request), arg);
}

extern "C" int clock_gettime(clockid_t id, timespec* t) {
    if (!g_clock.on || id != CLOCK_MONOTONIC) {
        return real_clock()(id, t);
    }
    // Splits the count into whole seconds and the rest: 1500000000 ns becomes 1 s and 500000000
    // ns.
    t->tv_sec = static_cast<time_t>(g_clock.now_ns / 1000000000LL);
    t->tv_nsec = static_cast<long>(g_clock.now_ns % 1000000000LL);
    return 0;
}
