// The program's monotonic clock and its sleeps, run N times faster when the emulated reader was
// made with "reader-emu init --clock-rate=N" or the run has READER_EMU_CLOCK_RATE=N: a bounded wait
// of 60 s ends after 60 ms of host time while the program counts its 60 s. The clock starts at the
// host's time when the process first asks and runs N times faster from there; the wall clock
// (CLOCK_REALTIME) keeps its pace. 32-bit targets built with 64-bit time call the time64 entry
// points, covered as well.

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "EmuRoot.h"
#include "RealLibc.h"

namespace {

constexpr int64_t kNsPerSecond = 1000000000;
constexpr int64_t kNsPerMicrosecond = 1000;
constexpr long kMaxRate = 100000;

// struct __timespec64 and struct __timeval64 of a 32-bit glibc with 64-bit time (little-endian:
// the padding follows tv_nsec).
struct Timespec64 {
    int64_t tv_sec;
    int32_t tv_nsec;
    int32_t pad;
};
struct Timeval64 {
    int64_t tv_sec;
    int64_t tv_usec;
};

using ClockGettimeFn = int (*)(clockid_t, struct timespec*);
using ClockGettime64Fn = int (*)(clockid_t, Timespec64*);
using NanosleepFn = int (*)(const struct timespec*, struct timespec*);
using Nanosleep64Fn = int (*)(const Timespec64*, Timespec64*);
using ClockNanosleepFn = int (*)(clockid_t, int, const struct timespec*, struct timespec*);
using ClockNanosleep64Fn = int (*)(clockid_t, int, const Timespec64*, Timespec64*);
using UsleepFn = int (*)(useconds_t);
using SleepFn = unsigned int (*)(unsigned int);
using SelectFn = int (*)(int, fd_set*, fd_set*, fd_set*, struct timeval*);
using PollFn = int (*)(struct pollfd*, nfds_t, int);
using PpollFn = int (*)(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*);
using Ppoll64Fn = int (*)(struct pollfd*, nfds_t, const Timespec64*, const sigset_t*);
using EpollWaitFn = int (*)(int, struct epoll_event*, int, int);
using CondClockwaitFn = int (*)(pthread_cond_t*, pthread_mutex_t*, clockid_t,
                                const struct timespec*);
using CondClockwait64Fn = int (*)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const Timespec64*);
using Select64Fn = int (*)(int, fd_set*, fd_set*, fd_set*, Timeval64*);

// The C library's entry point behind a wrapper of this unit; null where the target has none
// (the time64 forms on 64-bit targets).
template <typename Fn>
Fn realFn(const char* name) {
    return real::get<Fn>(name);
}

long parseRate(const char* text) {
    char* end = nullptr;
    long rate = std::strtol(text, &end, 10);
    return end != text && rate >= 1 && rate <= kMaxRate ? rate : 1;
}

// READER_EMU_CLOCK_RATE for one run, else the rate in ROOT/.emu/clock-rate, else 1. Nothing here
// allocates: a sanitizer runtime's allocator reads the clock while it holds its own lock. The file
// is read with the system calls: the path wrappers of this library would map it again.
long readRate() {
    const char* root = std::getenv(emu::EmuRoot::kVariable);
    if (root == nullptr || root[0] == '\0') {
        return 1;
    }
    const char* given = std::getenv("READER_EMU_CLOCK_RATE");
    if (given != nullptr && given[0] != '\0') {
        return parseRate(given);
    }
    char path[PATH_MAX];
    int length = std::snprintf(path, sizeof path, "%s%sclock-rate", root, emu::EmuRoot::kStateDir);
    if (length < 0 || static_cast<size_t>(length) >= sizeof path) {
        return 1;
    }
    int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC));
    if (fd < 0) {
        return 1;
    }
    char text[32] = {};
    ssize_t n = syscall(SYS_read, fd, text, sizeof text - 1);
    syscall(SYS_close, fd);
    return n > 0 ? parseRate(text) : 1;
}

bool isMonotonic(clockid_t id) {
    return id == CLOCK_MONOTONIC || id == CLOCK_MONOTONIC_RAW || id == CLOCK_MONOTONIC_COARSE ||
           id == CLOCK_BOOTTIME;
}

// Host monotonic time in nanoseconds, through the C library's own clock_gettime.
int64_t hostNow(clockid_t id) {
    static const ClockGettimeFn real = real::get<ClockGettimeFn>("clock_gettime");
    struct timespec t = {};
    real(id, &t);
    return static_cast<int64_t>(t.tv_sec) * kNsPerSecond + t.tv_nsec;
}

struct Scale {
    long rate;
    int64_t origin;  // host CLOCK_MONOTONIC when the process first asked
};

const Scale& scale() {
    static const Scale s = [] {
        Scale made = {readRate(), 0};
        made.origin = hostNow(CLOCK_MONOTONIC);
        return made;
    }();
    return s;
}

bool scaled() {
    return scale().rate > 1;
}

// The program's time for a host time of a monotonic clock.
int64_t programTime(int64_t host) {
    const Scale& s = scale();
    return s.origin + (host - s.origin) * s.rate;
}

// The host time at which a monotonic clock shows the program's time t.
int64_t hostTime(int64_t t) {
    const Scale& s = scale();
    return s.origin + (t - s.origin) / s.rate;
}

template <typename Timespec>
int64_t nsOf(const Timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * kNsPerSecond + t.tv_nsec;
}

template <typename Timespec>
void setNs(Timespec* t, int64_t ns) {
    t->tv_sec = static_cast<decltype(t->tv_sec)>(ns / kNsPerSecond);
    t->tv_nsec = static_cast<decltype(t->tv_nsec)>(ns % kNsPerSecond);
}

// The host's relative sleep for a program's duration, at least 1 ns unless it is 0.
int64_t hostDuration(int64_t ns) {
    int64_t host = ns / scale().rate;
    return host == 0 && ns > 0 ? 1 : host;
}

int hostClockNanosleep(int flags, int64_t ns, int64_t* left) {
    static const ClockNanosleepFn real = realFn<ClockNanosleepFn>("clock_nanosleep");
    struct timespec request = {};
    struct timespec rest = {};
    setNs(&request, ns);
    int error = real(CLOCK_MONOTONIC, flags, &request, &rest);
    if (error == EINTR && left != nullptr) {
        *left = nsOf(rest) * scale().rate;
    }
    return error;
}

// Sleeps the host time for a program's duration; on an interruption *left is the program's
// time still to sleep. Returns 0 or an error number, as clock_nanosleep does.
int sleepFor(int64_t ns, int64_t* left) {
    return hostClockNanosleep(0, hostDuration(ns), left);
}

// Sleeps until a program's time of a monotonic clock.
int sleepUntil(int64_t t) {
    return hostClockNanosleep(TIMER_ABSTIME, hostTime(t), nullptr);
}

// A time limit in milliseconds of poll or epoll_wait for the host (-1 and 0 stay).
int hostTimeoutMs(int ms) {
    if (!scaled() || ms <= 0) {
        return ms;
    }
    constexpr int64_t kNsPerMs = 1000000;
    return static_cast<int>((hostDuration(static_cast<int64_t>(ms) * kNsPerMs) + kNsPerMs - 1) /
                            kNsPerMs);
}

// A relative limit of ppoll for the host, in *host; null stays null, a bad one goes through.
template <typename Timespec>
const Timespec* hostLimit(const Timespec* limit, Timespec* host) {
    if (!scaled() || limit == nullptr || limit->tv_sec < 0 || limit->tv_nsec < 0 ||
        limit->tv_nsec >= kNsPerSecond) {
        return limit;
    }
    setNs(host, hostDuration(nsOf(*limit)));
    return host;
}

// An absolute deadline of a monotonic clock for the host, in *host.
template <typename Timespec>
const Timespec* hostDeadline(clockid_t id, const Timespec* until, Timespec* host) {
    if (!scaled() || !isMonotonic(id) || until == nullptr || until->tv_nsec < 0 ||
        until->tv_nsec >= kNsPerSecond) {
        return until;
    }
    setNs(host, hostTime(nsOf(*until)));
    return host;
}

template <typename Timespec>
int nanosleepAny(const Timespec* request, Timespec* remaining) {
    if (request == nullptr || request->tv_nsec < 0 || request->tv_nsec >= kNsPerSecond ||
        request->tv_sec < 0) {
        errno = request == nullptr ? EFAULT : EINVAL;
        return -1;
    }
    int64_t left = 0;
    int error = sleepFor(nsOf(*request), &left);
    if (error != 0) {
        if (remaining != nullptr && error == EINTR) {
            setNs(remaining, left);
        }
        errno = error;
        return -1;
    }
    return 0;
}

template <typename Timespec>
int clockNanosleepAny(int flags, const Timespec* request, Timespec* remaining) {
    if (request == nullptr || request->tv_nsec < 0 || request->tv_nsec >= kNsPerSecond) {
        return request == nullptr ? EFAULT : EINVAL;
    }
    if ((flags & TIMER_ABSTIME) != 0) {
        return sleepUntil(nsOf(*request));
    }
    int64_t left = 0;
    int error = sleepFor(nsOf(*request), &left);
    if (error == EINTR && remaining != nullptr) {
        setNs(remaining, left);
    }
    return error;
}

// select with its time limit run faster; on return the limit holds the program's time left.
template <typename Val>
int selectAny(int nfds, fd_set* readSet, fd_set* writeSet, fd_set* errorSet, Val* limit) {
    struct timeval host = {};
    struct timeval* hostLimit = nullptr;
    if (limit != nullptr) {
        int64_t us = static_cast<int64_t>(limit->tv_sec) * 1000000 + limit->tv_usec;
        int64_t hostUs = us / scale().rate;
        if (hostUs == 0 && us > 0) {
            hostUs = 1;
        }
        host.tv_sec = static_cast<time_t>(hostUs / 1000000);
        host.tv_usec = static_cast<suseconds_t>(hostUs % 1000000);
        hostLimit = &host;
    }
    static const SelectFn real = realFn<SelectFn>("select");
    int ready = real(nfds, readSet, writeSet, errorSet, hostLimit);  // host holds the time left
    if (limit != nullptr) {
        int64_t leftUs =
            (static_cast<int64_t>(host.tv_sec) * 1000000 + host.tv_usec) * scale().rate;
        limit->tv_sec = static_cast<decltype(limit->tv_sec)>(leftUs / 1000000);
        limit->tv_usec = static_cast<decltype(limit->tv_usec)>(leftUs % 1000000);
    }
    return ready;
}

}  // namespace

extern "C" {

int clock_gettime(clockid_t id, struct timespec* t) {
    static const ClockGettimeFn real = realFn<ClockGettimeFn>("clock_gettime");
    int result = real(id, t);
    if (result == 0 && isMonotonic(id) && scaled()) {
        setNs(t, programTime(nsOf(*t)));
    }
    return result;
}

int __clock_gettime64(clockid_t id, Timespec64* t) {
    static const ClockGettime64Fn real = realFn<ClockGettime64Fn>("__clock_gettime64");
    if (real == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    int result = real(id, t);
    if (result == 0 && t != nullptr && isMonotonic(id) && scaled()) {
        setNs(t, programTime(nsOf(*t)));
    }
    return result;
}

int nanosleep(const struct timespec* request, struct timespec* remaining) {
    static const NanosleepFn real = realFn<NanosleepFn>("nanosleep");
    return scaled() ? nanosleepAny(request, remaining) : real(request, remaining);
}

int __nanosleep64(const Timespec64* request, Timespec64* remaining) {
    static const Nanosleep64Fn real = realFn<Nanosleep64Fn>("__nanosleep64");
    if (scaled()) {
        return nanosleepAny(request, remaining);
    }
    if (real == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return real(request, remaining);
}

int clock_nanosleep(clockid_t id, int flags, const struct timespec* request,
                    struct timespec* remaining) {
    static const ClockNanosleepFn real = realFn<ClockNanosleepFn>("clock_nanosleep");
    return scaled() && isMonotonic(id) ? clockNanosleepAny(flags, request, remaining)
                                       : real(id, flags, request, remaining);
}

int __clock_nanosleep_time64(clockid_t id, int flags, const Timespec64* request,
                             Timespec64* remaining) {
    static const ClockNanosleep64Fn real = realFn<ClockNanosleep64Fn>("__clock_nanosleep_time64");
    if (scaled() && isMonotonic(id)) {
        return clockNanosleepAny(flags, request, remaining);
    }
    return real != nullptr ? real(id, flags, request, remaining) : ENOSYS;
}

int usleep(useconds_t us) {
    static const UsleepFn real = realFn<UsleepFn>("usleep");
    if (!scaled()) {
        return real(us);
    }
    int error = sleepFor(static_cast<int64_t>(us) * kNsPerMicrosecond, nullptr);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return 0;
}

unsigned int sleep(unsigned int seconds) {
    static const SleepFn real = realFn<SleepFn>("sleep");
    if (!scaled()) {
        return real(seconds);
    }
    int64_t left = 0;
    if (sleepFor(static_cast<int64_t>(seconds) * kNsPerSecond, &left) != 0) {
        return static_cast<unsigned int>((left + kNsPerSecond - 1) / kNsPerSecond);
    }
    return 0;
}

int select(int nfds, fd_set* readSet, fd_set* writeSet, fd_set* errorSet, struct timeval* limit) {
    static const SelectFn real = realFn<SelectFn>("select");
    return scaled() ? selectAny(nfds, readSet, writeSet, errorSet, limit)
                    : real(nfds, readSet, writeSet, errorSet, limit);
}

int __select64(int nfds, fd_set* readSet, fd_set* writeSet, fd_set* errorSet, Timeval64* limit) {
    static const Select64Fn real = realFn<Select64Fn>("__select64");
    if (scaled()) {
        return selectAny(nfds, readSet, writeSet, errorSet, limit);
    }
    if (real == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return real(nfds, readSet, writeSet, errorSet, limit);
}

// poll, ppoll and epoll_wait: the time limit is the program's.
int poll(struct pollfd* fds, nfds_t count, int timeoutMs) {
    static const PollFn real = realFn<PollFn>("poll");
    return real(fds, count, hostTimeoutMs(timeoutMs));
}

int epoll_wait(int epfd, struct epoll_event* events, int maxEvents, int timeoutMs) {
    static const EpollWaitFn real = realFn<EpollWaitFn>("epoll_wait");
    return real(epfd, events, maxEvents, hostTimeoutMs(timeoutMs));
}

int ppoll(struct pollfd* fds, nfds_t count, const struct timespec* limit, const sigset_t* mask) {
    static const PpollFn real = realFn<PpollFn>("ppoll");
    struct timespec host = {};
    return real(fds, count, hostLimit(limit, &host), mask);
}

int __ppoll64(struct pollfd* fds, nfds_t count, const Timespec64* limit, const sigset_t* mask) {
    static const Ppoll64Fn real = realFn<Ppoll64Fn>("__ppoll64");
    if (real == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    Timespec64 host = {};
    return real(fds, count, hostLimit(limit, &host), mask);
}

// A condition wait until a time of a monotonic clock (std::condition_variable::wait_for):
// the kernel waits until the host's time at which the program's clock shows it.
int pthread_cond_clockwait(pthread_cond_t* cond, pthread_mutex_t* mutex, clockid_t id,
                           const struct timespec* until) {
    static const CondClockwaitFn real = realFn<CondClockwaitFn>("pthread_cond_clockwait");
    struct timespec host = {};
    return real(cond, mutex, id, hostDeadline(id, until, &host));
}

int __pthread_cond_clockwait64(pthread_cond_t* cond, pthread_mutex_t* mutex, clockid_t id,
                               const Timespec64* until) {
    static const CondClockwait64Fn real = realFn<CondClockwait64Fn>("__pthread_cond_clockwait64");
    if (real == nullptr) {
        return ENOSYS;
    }
    Timespec64 host = {};
    return real(cond, mutex, id, hostDeadline(id, until, &host));
}

}  // extern "C"
