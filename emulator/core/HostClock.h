#pragma once

#include <poll.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace emu {

// The host's monotonic time and pauses for the emulator's own waits, straight from the kernel:
// the preload library runs the program's clock faster (reader-emu init --clock-rate), and the
// emulator must not wait by that clock. The kernel's timespec of these calls is two longs.
struct HostTimespec {
    long sec;
    long nsec;
};

inline long long hostMonotonicMs() {
    HostTimespec t = {0, 0};
    syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.sec) * 1000 + t.nsec / 1000000;
}

// The host's wall clock in seconds since 1970, which the program's fast clock does not move.
inline long long hostRealtimeSeconds() {
    HostTimespec t = {0, 0};
    syscall(SYS_clock_gettime, CLOCK_REALTIME, &t);
    return t.sec;
}

// poll(2) with a bound in host milliseconds (-1: none), which the fast clock does not shorten.
inline int hostPoll(struct pollfd* fds, unsigned long count, int ms) {
    HostTimespec t = {ms / 1000, (ms % 1000) * 1000000L};
    return static_cast<int>(syscall(SYS_ppoll, fds, count, ms < 0 ? nullptr : &t, nullptr, 0));
}

inline void hostPauseMs(int ms) {
    HostTimespec t = {ms / 1000, (ms % 1000) * 1000000L};
    while (syscall(SYS_nanosleep, &t, &t) != 0 && errno == EINTR) {
    }
}

}  // namespace emu
