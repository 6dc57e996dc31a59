// The program's clocks, sleeps, timers and time limits, run N times faster when the emulated reader
// was made with "reader-emu init --clock-rate=N" or the run has READER_EMU_CLOCK_RATE=N: a bounded
// wait of 60 s ends after 60 ms of host time while the program counts its 60 s. The monotonic clock
// starts at the host's time when the process first asks and runs N times faster from there; the
// wall clock (CLOCK_REALTIME, time, gettimeofday) is the host's plus the same lead, so the two move
// together. A deadline on either clock is waited for until the host's time at which the program's
// clock shows it. 32-bit targets built with 64-bit time call the time64 entry points, covered as
// well.

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ClockRate.h"
#include "EmuRoot.h"
#include "RealLibc.h"

namespace {

// Each wrapper of the extern "C" part finds the C library's own function once through realFn,
// turns the program's limits into host ones, calls it, and turns times coming back into the
// program's. Relative limits go through hostDuration or its microsecond twin, deadlines through
// hostDeadlineNs or hostTime, and clock readings through programNs or lead. They all rest on the
// one Scale, fixed at its first use. At rate 1 nothing is converted. The templates let one body
// serve the native structures and the time64 ones below.
constexpr int64_t kNsPerSecond = 1000000000;
constexpr int64_t kNsPerMicrosecond = 1000;

// struct __timespec64 and struct __timeval64 of a 32-bit glibc with 64-bit time (little-endian:
// the padding follows tv_nsec).
struct Timespec64 {
    // The layout must match the C library's byte for byte, since these objects are passed straight
    // to its time64 functions. The explicit pad makes the size 16 on every target; without it a
    // 32-bit x86 build, which aligns int64_t members to 4 bytes, would get 12 and it_value of
    // Itimerspec64 would lie at the wrong offset.
    int64_t tv_sec;
    int32_t tv_nsec;
    int32_t pad;
};
// Both fields are 64 bits wide here, so unlike Timespec64 this one needs no padding.
struct Timeval64 {
    int64_t tv_sec;
    int64_t tv_usec;
};
struct Itimerspec64 {
    Timespec64 it_interval;
    Timespec64 it_value;
};
struct Itimerval64 {
    Timeval64 it_interval;
    Timeval64 it_value;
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
using PselectFn = int (*)(int, fd_set*, fd_set*, fd_set*, const struct timespec*, const sigset_t*);
using Pselect64Fn = int (*)(int, fd_set*, fd_set*, fd_set*, const Timespec64*, const sigset_t*);
using EpollPwaitFn = int (*)(int, struct epoll_event*, int, int, const sigset_t*);
using CondTimedwaitFn = int (*)(pthread_cond_t*, pthread_mutex_t*, const struct timespec*);
using CondTimedwait64Fn = int (*)(pthread_cond_t*, pthread_mutex_t*, const Timespec64*);
using SemTimedwaitFn = int (*)(sem_t*, const struct timespec*);
using SemTimedwait64Fn = int (*)(sem_t*, const Timespec64*);
using SemClockwaitFn = int (*)(sem_t*, clockid_t, const struct timespec*);
using SemClockwait64Fn = int (*)(sem_t*, clockid_t, const Timespec64*);
using SigtimedwaitFn = int (*)(const sigset_t*, siginfo_t*, const struct timespec*);
using Sigtimedwait64Fn = int (*)(const sigset_t*, siginfo_t*, const Timespec64*);
using TimerfdSettimeFn = int (*)(int, int, const struct itimerspec*, struct itimerspec*);
using TimerfdSettime64Fn = int (*)(int, int, const Itimerspec64*, Itimerspec64*);
using TimerfdGettimeFn = int (*)(int, struct itimerspec*);
using TimerfdGettime64Fn = int (*)(int, Itimerspec64*);
using SetitimerFn = int (*)(int, const struct itimerval*, struct itimerval*);
using Setitimer64Fn = int (*)(int, const Itimerval64*, Itimerval64*);
using GetitimerFn = int (*)(int, struct itimerval*);
using Getitimer64Fn = int (*)(int, Itimerval64*);
using AlarmFn = unsigned int (*)(unsigned int);
using TimeFn = time_t (*)(time_t*);
using Time64Fn = int64_t (*)(int64_t*);
using GettimeofdayFn = int (*)(struct timeval*, void*);
using Gettimeofday64Fn = int (*)(Timeval64*, void*);
using MutexTimedlockFn = int (*)(pthread_mutex_t*, const struct timespec*);
using MutexTimedlock64Fn = int (*)(pthread_mutex_t*, const Timespec64*);
using MutexClocklockFn = int (*)(pthread_mutex_t*, clockid_t, const struct timespec*);
using MutexClocklock64Fn = int (*)(pthread_mutex_t*, clockid_t, const Timespec64*);
using RwlockTimedFn = int (*)(pthread_rwlock_t*, const struct timespec*);
using RwlockTimed64Fn = int (*)(pthread_rwlock_t*, const Timespec64*);
using RwlockClockFn = int (*)(pthread_rwlock_t*, clockid_t, const struct timespec*);
using RwlockClock64Fn = int (*)(pthread_rwlock_t*, clockid_t, const Timespec64*);
using TimerSettimeFn = int (*)(timer_t, int, const struct itimerspec*, struct itimerspec*);
using TimerSettime64Fn = int (*)(timer_t, int, const Itimerspec64*, Itimerspec64*);
using TimespecGetFn = int (*)(struct timespec*, int);
using TimespecGet64Fn = int (*)(Timespec64*, int);

// The C library's entry point behind a wrapper of this unit; null where the target has none
// (the time64 forms on 64-bit targets).
template <typename Fn>
Fn realFn(const char* name) {
    // A null result is kept by the callers' static pointers like any other, so a wrapper of a
    // time64 name has to test it before calling through it.
    return real::get<Fn>(name);
}

// The run's rate (core/ClockRate.h), 1 outside an emulated reader.
long readRate() {
    const char* root = std::getenv(emu::EmuRoot::kVariable);
    // An unset and an empty variable both count as no emulated reader, so clockRate is asked only
    // with a root that has a path.
    return root == nullptr || root[0] == '\0' ? 1 : emu::clockRate(root);
}

bool isMonotonic(clockid_t id) {
    // For these clocks the program's reading is computed by programTime alone. An id belongs to
    // this list or to isRealtime's, not to both, as programNs and hostDeadlineNs test this one
    // first.
    return id == CLOCK_MONOTONIC || id == CLOCK_MONOTONIC_RAW || id == CLOCK_MONOTONIC_COARSE ||
           id == CLOCK_BOOTTIME || id == CLOCK_BOOTTIME_ALARM;
}

bool isRealtime(clockid_t id) {
    // These clocks have an epoch of their own, so they are not scaled from an origin; lead is
    // added to the host's reading instead. That keeps a step of the host's wall clock the same
    // size for the program rather than multiplying it by the rate.
    return id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE || id == CLOCK_TAI ||
           id == CLOCK_REALTIME_ALARM;
}

// The clocks that run faster; a process's or thread's CPU clock keeps the host's pace.
bool isScaledClock(clockid_t id) {
    return isMonotonic(id) || isRealtime(id);
}

// Host monotonic time in nanoseconds, through the C library's own clock_gettime.
int64_t hostNow(clockid_t id) {
    // Despite the monotonic default in mind here, any clock id may be passed, and the wall clock
    // is read this way too. It must not go through this unit's clock_gettime: that wrapper calls
    // scaled, which would enter scale again while its static is still being initialised by this
    // very call.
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
    // A function-local static is initialised once even when several threads ask together, so all
    // threads share one origin and one rate. Neither may change later: a new value would make the
    // program's monotonic clock jump, perhaps backwards. A child made by fork after this point
    // inherits both and goes on with the same clock.
    static const Scale s = [] {
        Scale made = {readRate(), 0};
        made.origin = hostNow(CLOCK_MONOTONIC);
        return made;
    }();
    return s;
}

bool scaled() {
    // Besides answering, the first call fixes the origin through scale. Wrappers test this before
    // converting anything, so a rate of 1 leaves the C library's behaviour as it is.
    return scale().rate > 1;
}

// The program's time for a host time of a monotonic clock.
int64_t programTime(int64_t host) {
    // With origin 1000 s and rate 10, a host time of 1003 s gives 1000 + 3 * 10 = 1030 s. At the
    // origin both clocks agree, so the program sees no jump when scaling starts.
    const Scale& s = scale();
    return s.origin + (host - s.origin) * s.rate;
}

// The host time at which a monotonic clock shows the program's time t.
int64_t hostTime(int64_t t) {
    // The inverse of programTime: with origin 1000 s and rate 10, the program's 1030 s is reached
    // at the host's 1003 s. A time already past for the program maps to one already past for the
    // host, so an expired deadline stays expired.
    const Scale& s = scale();
    return s.origin + (t - s.origin) / s.rate;
}

// How far the program's clocks are ahead of the host's now.
int64_t lead() {
    // Grows by rate - 1 seconds for each host second: with origin 1000 s, rate 10 and host time
    // 1003 s it is 27 s. The clock is read once and used for both terms, so the difference is
    // exact for that moment.
    int64_t host = hostNow(CLOCK_MONOTONIC);
    return programTime(host) - host;
}

// The program's reading of a clock for the host's reading.
int64_t programNs(clockid_t id, int64_t host) {
    // For a wall clock the lead is taken at the moment of this call, so host has to be a fresh
    // reading; an old one would be paired with a lead that has grown since. Clocks in neither
    // group come back unchanged.
    if (isMonotonic(id)) {
        return programTime(host);
    }
    return isRealtime(id) ? host + lead() : host;
}

// The host's time of a clock at which the program's reading of it is t (0 at the earliest).
int64_t hostDeadlineNs(clockid_t id, int64_t t) {
    if (isMonotonic(id)) {
        return hostTime(t);
    }
    if (!isRealtime(id)) {
        return t;
    }
    // The wall clock has no fixed origin, so the wait is measured from now: the program's
    // remaining time is divided by the rate and added to the host's reading. At rate 10 with the
    // host at 5000 s and a lead of 27 s, a deadline of 5127 s is 100 s away for the program and
    // becomes 5010 s. A deadline in the past gives a negative remainder and so a host time before
    // now.
    int64_t host = hostNow(id);
    int64_t deadline = host + (t - (host + lead())) / scale().rate;
    // A deadline far in the past could otherwise come out below zero, and a negative time is
    // refused by the kernel instead of counting as expired.
    return deadline > 0 ? deadline : 0;
}

int64_t programRealtimeNs() {
    return programNs(CLOCK_REALTIME, hostNow(CLOCK_REALTIME));
}

// A template because Timespec64 and struct timespec differ in field widths; the cast to 64 bits
// comes before the multiplication, so a 32-bit time_t does not overflow in it.
template <typename Timespec>
int64_t nsOf(const Timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * kNsPerSecond + t.tv_nsec;
}

// The casts take the type of the target's own fields, as tv_nsec has 32 bits in Timespec64 and may
// have 64 in struct timespec. The count should not be negative: division truncates towards zero,
// which would leave a negative tv_nsec.
template <typename Timespec>
void setNs(Timespec* t, int64_t ns) {
    t->tv_sec = static_cast<decltype(t->tv_sec)>(ns / kNsPerSecond);
    t->tv_nsec = static_cast<decltype(t->tv_nsec)>(ns % kNsPerSecond);
}

// The host's relative sleep for a program's duration, at least 1 ns unless it is 0.
int64_t hostDuration(int64_t ns) {
    // At rate 1000, 60 s becomes 60 ms and 500 ns becomes 1 ns instead of 0. The floor matters
    // because 0 has a meaning of its own: it disarms a timer and makes a limited wait a mere
    // check.
    int64_t host = ns / scale().rate;
    return host == 0 && ns > 0 ? 1 : host;
}

// Works in host nanoseconds with flags of 0 for a duration or TIMER_ABSTIME for a deadline;
// sleepFor and sleepUntil do the conversion before calling it. It returns the error number and
// leaves errno to the callers.
int hostClockNanosleep(int flags, int64_t ns, int64_t* left) {
    static const ClockNanosleepFn real = realFn<ClockNanosleepFn>("clock_nanosleep");
    struct timespec request = {};
    struct timespec rest = {};
    setNs(&request, ns);
    int error = real(CLOCK_MONOTONIC, flags, &request, &rest);
    // The kernel fills rest for an interrupted relative sleep, in host time: 2 s left at rate 10
    // are reported as 20 s. On any other outcome *left keeps the caller's value, which is why
    // callers start it at 0.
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
    // In poll and epoll_wait -1 means no limit and 0 means do not wait, so neither is divided.
    if (!scaled() || ms <= 0) {
        return ms;
    }
    constexpr int64_t kNsPerMs = 1000000;
    // Rounds up to whole milliseconds: at rate 1000, 60000 ms becomes 60 ms, while 5 ms is 5000 ns
    // of host time and becomes 1 ms. Rounding down would turn that short wait into 0, and a
    // program polling in a loop would spin without sleeping.
    return static_cast<int>((hostDuration(static_cast<int64_t>(ms) * kNsPerMs) + kNsPerMs - 1) /
                            kNsPerMs);
}

// A relative limit of ppoll for the host, in *host; null stays null, a bad one goes through.
template <typename Timespec>
const Timespec* hostLimit(const Timespec* limit, Timespec* host) {
    // Returning the caller's own pointer lets the C library judge a malformed limit and report its
    // usual error; converting it first could normalise it into a valid one. The result may point
    // into *host, so that object must live until the real call returns.
    if (!scaled() || limit == nullptr || limit->tv_sec < 0 || limit->tv_nsec < 0 ||
        limit->tv_nsec >= kNsPerSecond) {
        return limit;
    }
    setNs(host, hostDuration(nsOf(*limit)));
    return host;
}

// An absolute deadline of a clock for the host, in *host; a bad one goes through.
template <typename Timespec>
const Timespec* hostDeadline(clockid_t id, const Timespec* until, Timespec* host) {
    // CPU-time and unknown clock ids come back untouched, as do null and malformed deadlines, so
    // the C library answers them as usual. A negative tv_sec is not held back here, since it is
    // simply a time in the past. As with hostLimit, *host must outlive the real call.
    if (!scaled() || !isScaledClock(id) || until == nullptr || until->tv_nsec < 0 ||
        until->tv_nsec >= kNsPerSecond) {
        return until;
    }
    setNs(host, hostDeadlineNs(id, nsOf(*until)));
    return host;
}

// The clock of a condition: CLOCK_REALTIME unless its attributes chose CLOCK_MONOTONIC, which
// glibc keeps in bit 1 of __wrefs.
clockid_t condClock(const pthread_cond_t* cond) {
    constexpr unsigned kClockMonotonicBit = 2;
    return (cond->__data.__wrefs & kClockMonotonicBit) != 0 ? CLOCK_MONOTONIC : CLOCK_REALTIME;
}

// A wait the fast clock does not run faster ends the program (status 125, as a refused root
// does) rather than let it wait the host's time while it counts the program's.
[[noreturn]] void refuseRate(const char* call) {
    char text[256];
    int length = std::snprintf(text, sizeof text,
                               "reader-emu: %s does not run faster with the fast clock (rate %ld); "
                               "run this program at --clock-rate=1\n",
                               call, scale().rate);
    // snprintf returns the length the whole text would have had, so the count is capped at the 255
    // characters that fit in the buffer. The message goes out by a direct system call, past stdio,
    // and _exit then ends the process without running exit handlers or flushing buffers.
    if (length > 0) {
        syscall(SYS_write, 2, text, std::min(static_cast<size_t>(length), sizeof text - 1));
    }
    _exit(125);
}

bool validNs(int64_t nsec) {
    return nsec >= 0 && nsec < kNsPerSecond;
}

// The clock a timerfd was made on, from the kernel's fdinfo ("clockid: 1"); read with the system
// calls, without allocating.
clockid_t timerfdClock(int fd) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fdinfo/%d", fd);
    int info = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC));
    if (info < 0) {
        // CLOCK_MONOTONIC stands in when the descriptor has no readable entry; for a bad
        // descriptor the real timerfd call that follows reports the error.
        return CLOCK_MONOTONIC;
    }
    // The buffer is zeroed and one byte is held back from the read, so the text is terminated for
    // strstr and atoi. The clockid line is searched for by its label, as fdinfo lists other fields
    // before it.
    char text[512] = {};
    ssize_t n = syscall(SYS_read, info, text, sizeof text - 1);
    syscall(SYS_close, info);
    int id = CLOCK_MONOTONIC;
    if (n > 0) {
        const char* line = std::strstr(text, "clockid:");
        if (line != nullptr) {
            id = std::atoi(line + std::strlen("clockid:"));
        }
    }
    return id;
}

// A timer setting (struct itimerspec) for the host: its interval and its time to the first
// expiry, relative or, with absolute set, a deadline of clock id. Zero (disarmed) stays zero.
template <typename Its>
bool hostTimerSetting(const Its& program, bool absolute, clockid_t id, Its* host) {
    // A false result leaves *host unused, and timerfdSetAny then passes on the program's own
    // setting for the kernel to refuse.
    if (!validNs(program.it_interval.tv_nsec) || !validNs(program.it_value.tv_nsec) ||
        program.it_interval.tv_sec < 0 || program.it_value.tv_sec < 0) {
        return false;
    }
    *host = program;
    // The interval is a duration even when the first expiry is a deadline, so it is divided by the
    // rate in both cases; 0, a one-shot timer, stays 0.
    setNs(&host->it_interval, hostDuration(nsOf(program.it_interval)));
    int64_t value = nsOf(program.it_value);
    if (value != 0) {
        // For a deadline, hostDeadlineNs may answer 0 for a time long past. Handing 0 to the
        // kernel would disarm the timer, whereas the program expects it to expire at once, so the
        // value is raised to 1 ns.
        int64_t deadline = absolute ? hostDeadlineNs(id, value) : hostDuration(value);
        setNs(&host->it_value, deadline > 0 ? deadline : 1);
    }
    return true;
}

// What a host timer has left, in the program's time.
template <typename Its>
void programTimerLeft(Its* left) {
    // Both fields are durations, since the kernel reports the time left relative to now even for a
    // timer armed with a deadline. So a plain multiplication serves and the timer's clock is not
    // needed.
    setNs(&left->it_interval, nsOf(left->it_interval) * scale().rate);
    setNs(&left->it_value, nsOf(left->it_value) * scale().rate);
}

// The caller passes the native or time64 function with the matching structure. The clock is looked
// up after the tests for scaling and null, so an unscaled call costs no extra system calls.
template <typename Its, typename Fn>
int timerfdSetAny(Fn real, int fd, int flags, const Its* value, Its* old) {
    Its host = {};
    if (!scaled() || value == nullptr ||
        !hostTimerSetting(*value, (flags & TFD_TIMER_ABSTIME) != 0, timerfdClock(fd), &host)) {
        return real(fd, flags, value, old);
    }
    int result = real(fd, flags, &host, old);
    // The previous setting was stored in host time when it was armed through this path, so it is
    // multiplied back for the program. On failure old is left as the C library left it.
    if (result == 0 && old != nullptr) {
        programTimerLeft(old);
    }
    return result;
}

// The conversion is done in place after a successful call, with the same rule as the old value of
// timerfdSetAny, so both ways of asking agree.
template <typename Its, typename Fn>
int timerfdGetAny(Fn real, int fd, Its* left) {
    int result = real(fd, left);
    if (result == 0 && left != nullptr && scaled()) {
        programTimerLeft(left);
    }
    return result;
}

// The microsecond counterpart of nsOf, for the timeval structures of setitimer and gettimeofday.
template <typename Timeval>
int64_t usOf(const Timeval& t) {
    return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_usec;
}

template <typename Timeval>
void setUs(Timeval* t, int64_t us) {
    t->tv_sec = static_cast<decltype(t->tv_sec)>(us / 1000000);
    t->tv_usec = static_cast<decltype(t->tv_usec)>(us % 1000000);
}

// The host's microseconds for a program's, at least 1 unless it is 0.
int64_t hostDurationUs(int64_t us) {
    // Same floor as hostDuration in microseconds: at rate 1000, 300 us becomes 1 us, because an
    // it_value of 0 would cancel the interval timer instead of starting it.
    int64_t host = us / scale().rate;
    return host == 0 && us > 0 ? 1 : host;
}

// setitimer and getitimer: the real-time timer (ITIMER_REAL) runs faster; the timers of the
// process's CPU time keep the host's pace, as its CPU clock does.
template <typename Itv, typename Fn>
int setitimerAny(Fn real, int which, const Itv* value, Itv* old) {
    // Malformed microseconds go through unconverted so that the C library refuses them. A null
    // value goes through as well, and old is then left unconverted.
    if (!scaled() || which != ITIMER_REAL || value == nullptr || value->it_value.tv_usec < 0 ||
        value->it_value.tv_usec >= 1000000 || value->it_interval.tv_usec < 0 ||
        value->it_interval.tv_usec >= 1000000) {
        return real(which, value, old);
    }
    // The program's structure is const and may be reused by it, so the host's setting is built in
    // a copy. At rate 10 a first expiry of 0.5 s is armed as 50000 us.
    Itv host = *value;
    setUs(&host.it_interval, hostDurationUs(usOf(value->it_interval)));
    setUs(&host.it_value, hostDurationUs(usOf(value->it_value)));
    int result = real(which, &host, old);
    if (result == 0 && old != nullptr) {
        setUs(&old->it_interval, usOf(old->it_interval) * scale().rate);
        setUs(&old->it_value, usOf(old->it_value) * scale().rate);
    }
    return result;
}

// Converts for ITIMER_REAL alone, matching setitimerAny; scaling the CPU timers here would report
// a time they were never set to.
template <typename Itv, typename Fn>
int getitimerAny(Fn real, int which, Itv* left) {
    int result = real(which, left);
    if (result == 0 && left != nullptr && which == ITIMER_REAL && scaled()) {
        setUs(&left->it_interval, usOf(left->it_interval) * scale().rate);
        setUs(&left->it_value, usOf(left->it_value) * scale().rate);
    }
    return result;
}

// Follows nanosleep's convention, -1 with errno set, while clockNanosleepAny returns the error
// number itself. The argument is checked here because the program's pointer never reaches the C
// library on this path.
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
        // The remaining time is written for an interruption only, and in the program's time, so a
        // program that retries with it sleeps the rest of its period and not a fraction of it.
        if (remaining != nullptr && error == EINTR) {
            setNs(remaining, left);
        }
        errno = error;
        return -1;
    }
    return 0;
}

// The callers have already made sure that the rate is above 1 and the clock is a scaled one.
// Errors are returned and errno is not set, as for clock_nanosleep.
template <typename Timespec>
int clockNanosleepAny(clockid_t id, int flags, const Timespec* request, Timespec* remaining) {
    if (request == nullptr || request->tv_nsec < 0 || request->tv_nsec >= kNsPerSecond) {
        return request == nullptr ? EFAULT : EINVAL;
    }
    if ((flags & TIMER_ABSTIME) != 0) {
        if (isMonotonic(id)) {
            return sleepUntil(nsOf(*request));
        }
        static const ClockNanosleepFn real = realFn<ClockNanosleepFn>("clock_nanosleep");
        // A wall-clock deadline is waited for on that same clock, so the kernel still notices when
        // the host's wall clock is set during the sleep. Nothing is stored for an interruption:
        // the program can repeat the call with the same deadline.
        struct timespec until = {};
        setNs(&until, hostDeadlineNs(id, nsOf(*request)));
        return real(id, TIMER_ABSTIME, &until, nullptr);
    }
    // A relative sleep has the same length whichever of these clocks it names, so sleepFor may
    // measure it on CLOCK_MONOTONIC.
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
    // The host's limit lives in a local native timeval even for Timeval64, so plain select serves
    // both entry points. A null limit leaves the pointer null, which waits without end. The local
    // hostLimit hides the function of that name inside this body.
    struct timeval host = {};
    struct timeval* hostLimit = nullptr;
    if (limit != nullptr) {
        int64_t us = static_cast<int64_t>(limit->tv_sec) * 1000000 + limit->tv_usec;
        int64_t hostUs = us / scale().rate;
        // Without this, a limit shorter than the rate in microseconds would become 0 and select
        // would return at once instead of waiting.
        if (hostUs == 0 && us > 0) {
            hostUs = 1;
        }
        host.tv_sec = static_cast<time_t>(hostUs / 1000000);
        host.tv_usec = static_cast<suseconds_t>(hostUs % 1000000);
        hostLimit = &host;
    }
    static const SelectFn real = realFn<SelectFn>("select");
    int ready = real(nfds, readSet, writeSet, errorSet, hostLimit);  // host holds the time left
    // Linux's select changes its limit to the time not slept, and programs may rely on that. At
    // rate 100 a limit of 10 s is a host limit of 100 ms; if a descriptor is ready after 40 ms,
    // the 60 ms left are handed back as 6 s.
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
    // A failed call leaves *t alone. The clock's kind is tested before the rate, so reading a CPU
    // clock does not fix the origin.
    if (result == 0 && isScaledClock(id) && scaled()) {
        setNs(t, programNs(id, nsOf(*t)));
    }
    return result;
}

int __clock_gettime64(clockid_t id, Timespec64* t) {
    static const ClockGettime64Fn real = realFn<ClockGettime64Fn>("__clock_gettime64");
    // On targets without this entry point the name is still defined here, so a missing real
    // function is answered with ENOSYS instead of a call through null.
    if (real == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    int result = real(id, t);
    if (result == 0 && t != nullptr && isScaledClock(id) && scaled()) {
        setNs(t, programNs(id, nsOf(*t)));
    }
    return result;
}

int nanosleep(const struct timespec* request, struct timespec* remaining) {
    static const NanosleepFn real = realFn<NanosleepFn>("nanosleep");
    return scaled() ? nanosleepAny(request, remaining) : real(request, remaining);
}

int __nanosleep64(const Timespec64* request, Timespec64* remaining) {
    static const Nanosleep64Fn real = realFn<Nanosleep64Fn>("__nanosleep64");
    // The scaled path comes before the null test because it needs nothing but clock_nanosleep, so
    // it works even where the C library has no __nanosleep64.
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
    return scaled() && isScaledClock(id) ? clockNanosleepAny(id, flags, request, remaining)
                                         : real(id, flags, request, remaining);
}

int __clock_nanosleep_time64(clockid_t id, int flags, const Timespec64* request,
                             Timespec64* remaining) {
    static const ClockNanosleep64Fn real = realFn<ClockNanosleep64Fn>("__clock_nanosleep_time64");
    if (scaled() && isScaledClock(id)) {
        return clockNanosleepAny(id, flags, request, remaining);
    }
    // The error number is the return value here and errno stays untouched, as clock_nanosleep's
    // callers expect; __nanosleep64 reports the same case through errno.
    return real != nullptr ? real(id, flags, request, remaining) : ENOSYS;
}

int usleep(useconds_t us) {
    static const UsleepFn real = realFn<UsleepFn>("usleep");
    if (!scaled()) {
        return real(us);
    }
    // usleep has no way to report the time left, so none is asked for; an interruption shows up as
    // -1 with EINTR.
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
        // The unslept time is rounded up to whole seconds: 2.1 s left gives 3, and even 1 ns left
        // gives 1, so an interrupted sleep is not taken for a complete one. Errors other than an
        // interruption leave left at 0 and return 0.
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
    // As in __nanosleep64, scaling is handled first, because selectAny uses the native select and
    // does not need __select64.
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
    // No test for scaling is needed here, since hostTimeoutMs returns the value unchanged at rate
    // 1.
    return real(fds, count, hostTimeoutMs(timeoutMs));
}

int epoll_wait(int epfd, struct epoll_event* events, int maxEvents, int timeoutMs) {
    static const EpollWaitFn real = realFn<EpollWaitFn>("epoll_wait");
    return real(epfd, events, maxEvents, hostTimeoutMs(timeoutMs));
}

int ppoll(struct pollfd* fds, nfds_t count, const struct timespec* limit, const sigset_t* mask) {
    static const PpollFn real = realFn<PpollFn>("ppoll");
    // The converted limit is kept in a local, as the program's is const. The pointer hostLimit
    // returns is either the program's or this local's, and both last for the call.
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
    // The clock id passes through unchanged: hostDeadline translates the deadline within the same
    // clock, so the C library compares like with like.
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

int pselect(int nfds, fd_set* readSet, fd_set* writeSet, fd_set* errorSet,
            const struct timespec* limit, const sigset_t* mask) {
    static const PselectFn real = realFn<PselectFn>("pselect");
    struct timespec host = {};
    // The time left is not reported back, unlike in select: pselect takes its limit as const.
    return real(nfds, readSet, writeSet, errorSet, hostLimit(limit, &host), mask);
}

int __pselect64(int nfds, fd_set* readSet, fd_set* writeSet, fd_set* errorSet,
                const Timespec64* limit, const sigset_t* mask) {
    static const Pselect64Fn real = realFn<Pselect64Fn>("__pselect64");
    if (real == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    Timespec64 host = {};
    return real(nfds, readSet, writeSet, errorSet, hostLimit(limit, &host), mask);
}

int epoll_pwait(int epfd, struct epoll_event* events, int maxEvents, int timeoutMs,
                const sigset_t* mask) {
    static const EpollPwaitFn real = realFn<EpollPwaitFn>("epoll_pwait");
    return real(epfd, events, maxEvents, hostTimeoutMs(timeoutMs), mask);
}

// A condition wait until a time of the condition's clock.
int pthread_cond_timedwait(pthread_cond_t* cond, pthread_mutex_t* mutex,
                           const struct timespec* until) {
    static const CondTimedwaitFn real = realFn<CondTimedwaitFn>("pthread_cond_timedwait");
    // This call has no clock argument, so the clock has to be read from the condition itself.
    // Taking the wrong one would convert a monotonic deadline, counted from boot, as if it were a
    // date, or the other way round.
    clockid_t id = condClock(cond);
    struct timespec host = {};
    return real(cond, mutex, hostDeadline(id, until, &host));
}

int __pthread_cond_timedwait64(pthread_cond_t* cond, pthread_mutex_t* mutex,
                               const Timespec64* until) {
    static const CondTimedwait64Fn real = realFn<CondTimedwait64Fn>("__pthread_cond_timedwait64");
    if (real == nullptr) {
        return ENOSYS;
    }
    clockid_t id = condClock(cond);
    Timespec64 host = {};
    return real(cond, mutex, hostDeadline(id, until, &host));
}

int sem_timedwait(sem_t* sem, const struct timespec* until) {
    static const SemTimedwaitFn real = realFn<SemTimedwaitFn>("sem_timedwait");
    struct timespec host = {};
    // sem_timedwait has no choice of clock; its deadline is by definition a CLOCK_REALTIME one. At
    // rate 100 a deadline 5 s ahead for the program comes 50 ms ahead for the host.
    return real(sem, hostDeadline(CLOCK_REALTIME, until, &host));
}

int __sem_timedwait64(sem_t* sem, const Timespec64* until) {
    static const SemTimedwait64Fn real = realFn<SemTimedwait64Fn>("__sem_timedwait64");
    if (real == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    Timespec64 host = {};
    return real(sem, hostDeadline(CLOCK_REALTIME, until, &host));
}

int sem_clockwait(sem_t* sem, clockid_t id, const struct timespec* until) {
    static const SemClockwaitFn real = realFn<SemClockwaitFn>("sem_clockwait");
    struct timespec host = {};
    return real(sem, id, hostDeadline(id, until, &host));
}

int __sem_clockwait64(sem_t* sem, clockid_t id, const Timespec64* until) {
    static const SemClockwait64Fn real = realFn<SemClockwait64Fn>("__sem_clockwait64");
    if (real == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    Timespec64 host = {};
    return real(sem, id, hostDeadline(id, until, &host));
}

int sigtimedwait(const sigset_t* set, siginfo_t* info, const struct timespec* limit) {
    static const SigtimedwaitFn real = realFn<SigtimedwaitFn>("sigtimedwait");
    struct timespec host = {};
    // The limit is a duration, not a deadline as in sem_timedwait, so it goes through hostLimit; a
    // null one still waits without end.
    return real(set, info, hostLimit(limit, &host));
}

int __sigtimedwait64(const sigset_t* set, siginfo_t* info, const Timespec64* limit) {
    static const Sigtimedwait64Fn real = realFn<Sigtimedwait64Fn>("__sigtimedwait64");
    if (real == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    Timespec64 host = {};
    return real(set, info, hostLimit(limit, &host));
}

int timerfd_settime(int fd, int flags, const struct itimerspec* value, struct itimerspec* old) {
    static const TimerfdSettimeFn real = realFn<TimerfdSettimeFn>("timerfd_settime");
    // TFD_TIMER_ABSTIME in flags decides how the value is converted, and the flags themselves go
    // on unchanged, so the kernel sees a host deadline or a host duration to match.
    return timerfdSetAny(real, fd, flags, value, old);
}

int __timerfd_settime64(int fd, int flags, const Itimerspec64* value, Itimerspec64* old) {
    static const TimerfdSettime64Fn real = realFn<TimerfdSettime64Fn>("__timerfd_settime64");
    if (real == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return timerfdSetAny(real, fd, flags, value, old);
}

int timerfd_gettime(int fd, struct itimerspec* left) {
    static const TimerfdGettimeFn real = realFn<TimerfdGettimeFn>("timerfd_gettime");
    return timerfdGetAny(real, fd, left);
}

int __timerfd_gettime64(int fd, Itimerspec64* left) {
    static const TimerfdGettime64Fn real = realFn<TimerfdGettime64Fn>("__timerfd_gettime64");
    if (real == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return timerfdGetAny(real, fd, left);
}

int setitimer(int which, const struct itimerval* value, struct itimerval* old) {
    static const SetitimerFn real = realFn<SetitimerFn>("setitimer");
    return setitimerAny(real, which, value, old);
}

int __setitimer64(int which, const Itimerval64* value, Itimerval64* old) {
    static const Setitimer64Fn real = realFn<Setitimer64Fn>("__setitimer64");
    if (real == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return setitimerAny(real, which, value, old);
}

int getitimer(int which, struct itimerval* left) {
    static const GetitimerFn real = realFn<GetitimerFn>("getitimer");
    return getitimerAny(real, which, left);
}

int __getitimer64(int which, Itimerval64* left) {
    static const Getitimer64Fn real = realFn<Getitimer64Fn>("__getitimer64");
    if (real == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return getitimerAny(real, which, left);
}

// alarm as glibc makes it of setitimer: the seconds left of the previous alarm, rounded.
unsigned int alarm(unsigned int seconds) {
    static const AlarmFn real = realFn<AlarmFn>("alarm");
    static const SetitimerFn realSet = realFn<SetitimerFn>("setitimer");
    if (!scaled()) {
        return real(seconds);
    }
    // The zeroed interval makes this a one-shot timer. With seconds at 0 the whole value is 0,
    // which cancels a pending alarm while still returning what was left of it.
    struct itimerval value = {};
    value.it_value.tv_sec = static_cast<time_t>(seconds);
    struct itimerval old = {};
    if (setitimerAny(realSet, ITIMER_REAL, &value, &old) != 0) {
        return 0;
    }
    auto left = static_cast<unsigned int>(old.it_value.tv_sec);
    // old is already in the program's time. 2.4 s left gives 2 and 2.5 s gives 3, but 0.2 s gives
    // 1, because a result of 0 would say that no alarm was pending.
    if (old.it_value.tv_usec >= 500000 || (left == 0 && old.it_value.tv_usec > 0)) {
        ++left;
    }
    return left;
}

time_t time(time_t* out) {
    static const TimeFn real = realFn<TimeFn>("time");
    if (!scaled()) {
        return real(out);
    }
    // The C library's time is bypassed so that the seconds come from the same scaled reading as
    // clock_gettime's CLOCK_REALTIME and cannot disagree with it by more than the time between the
    // calls.
    auto now = static_cast<time_t>(programRealtimeNs() / kNsPerSecond);
    if (out != nullptr) {
        *out = now;
    }
    return now;
}

int64_t __time64(int64_t* out) {
    static const Time64Fn real = realFn<Time64Fn>("__time64");
    // A missing __time64 is no error here: the computation below also serves rate 1, where lead is
    // 0 and the result is the host's time.
    if (!scaled() && real != nullptr) {
        return real(out);
    }
    int64_t now = programRealtimeNs() / kNsPerSecond;
    if (out != nullptr) {
        *out = now;
    }
    return now;
}

int gettimeofday(struct timeval* t, void* zone) {
    static const GettimeofdayFn real = realFn<GettimeofdayFn>("gettimeofday");
    int result = real(t, zone);
    if (result == 0 && scaled()) {  // t is never null (declared so)
        // Adds the same lead as programNs does for the wall clock, cut to microseconds, so this
        // reading and clock_gettime's stay in step. setUs carries whole seconds over into tv_sec.
        setUs(t, usOf(*t) + lead() / kNsPerMicrosecond);
    }
    return result;
}

int __gettimeofday64(Timeval64* t, void* zone) {
    static const Gettimeofday64Fn real = realFn<Gettimeofday64Fn>("__gettimeofday64");
    if (real == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    int result = real(t, zone);
    if (result == 0 && t != nullptr && scaled()) {
        setUs(t, usOf(*t) + lead() / kNsPerMicrosecond);
    }
    return result;
}

// Timed locks (std::timed_mutex, std::shared_timed_mutex): REALTIME unless a clock is given.
int pthread_mutex_timedlock(pthread_mutex_t* mutex, const struct timespec* until) {
    static const MutexTimedlockFn real = realFn<MutexTimedlockFn>("pthread_mutex_timedlock");
    struct timespec host = {};
    return real(mutex, hostDeadline(CLOCK_REALTIME, until, &host));
}

int __pthread_mutex_timedlock64(pthread_mutex_t* mutex, const Timespec64* until) {
    static const MutexTimedlock64Fn real =
        realFn<MutexTimedlock64Fn>("__pthread_mutex_timedlock64");
    if (real == nullptr) {
        // The pthread functions return their error numbers, so ENOSYS is returned directly here
        // and in the other pthread time64 wrappers, without touching errno.
        return ENOSYS;
    }
    Timespec64 host = {};
    return real(mutex, hostDeadline(CLOCK_REALTIME, until, &host));
}

int pthread_mutex_clocklock(pthread_mutex_t* mutex, clockid_t id, const struct timespec* until) {
    static const MutexClocklockFn real = realFn<MutexClocklockFn>("pthread_mutex_clocklock");
    struct timespec host = {};
    // With a clock given, the deadline is converted by that clock's rule: from the origin for a
    // monotonic one, from now for a wall clock.
    return real(mutex, id, hostDeadline(id, until, &host));
}

int __pthread_mutex_clocklock64(pthread_mutex_t* mutex, clockid_t id, const Timespec64* until) {
    static const MutexClocklock64Fn real =
        realFn<MutexClocklock64Fn>("__pthread_mutex_clocklock64");
    if (real == nullptr) {
        return ENOSYS;
    }
    Timespec64 host = {};
    return real(mutex, id, hostDeadline(id, until, &host));
}

int pthread_rwlock_timedrdlock(pthread_rwlock_t* lock, const struct timespec* until) {
    static const RwlockTimedFn real = realFn<RwlockTimedFn>("pthread_rwlock_timedrdlock");
    struct timespec host = {};
    // The reader's and writer's forms convert alike; they differ in the real function they call.
    // The deadline is on CLOCK_REALTIME, as for pthread_mutex_timedlock.
    return real(lock, hostDeadline(CLOCK_REALTIME, until, &host));
}

int __pthread_rwlock_timedrdlock64(pthread_rwlock_t* lock, const Timespec64* until) {
    static const RwlockTimed64Fn real = realFn<RwlockTimed64Fn>("__pthread_rwlock_timedrdlock64");
    if (real == nullptr) {
        return ENOSYS;
    }
    Timespec64 host = {};
    return real(lock, hostDeadline(CLOCK_REALTIME, until, &host));
}

int pthread_rwlock_timedwrlock(pthread_rwlock_t* lock, const struct timespec* until) {
    static const RwlockTimedFn real = realFn<RwlockTimedFn>("pthread_rwlock_timedwrlock");
    struct timespec host = {};
    return real(lock, hostDeadline(CLOCK_REALTIME, until, &host));
}

int __pthread_rwlock_timedwrlock64(pthread_rwlock_t* lock, const Timespec64* until) {
    static const RwlockTimed64Fn real = realFn<RwlockTimed64Fn>("__pthread_rwlock_timedwrlock64");
    if (real == nullptr) {
        return ENOSYS;
    }
    Timespec64 host = {};
    return real(lock, hostDeadline(CLOCK_REALTIME, until, &host));
}

int pthread_rwlock_clockrdlock(pthread_rwlock_t* lock, clockid_t id, const struct timespec* until) {
    static const RwlockClockFn real = realFn<RwlockClockFn>("pthread_rwlock_clockrdlock");
    struct timespec host = {};
    // The id must reach both hostDeadline and the real function, or the lock would compare the
    // deadline with another clock than the one it was converted for.
    return real(lock, id, hostDeadline(id, until, &host));
}

int __pthread_rwlock_clockrdlock64(pthread_rwlock_t* lock, clockid_t id, const Timespec64* until) {
    static const RwlockClock64Fn real = realFn<RwlockClock64Fn>("__pthread_rwlock_clockrdlock64");
    if (real == nullptr) {
        return ENOSYS;
    }
    Timespec64 host = {};
    return real(lock, id, hostDeadline(id, until, &host));
}

int pthread_rwlock_clockwrlock(pthread_rwlock_t* lock, clockid_t id, const struct timespec* until) {
    static const RwlockClockFn real = realFn<RwlockClockFn>("pthread_rwlock_clockwrlock");
    struct timespec host = {};
    return real(lock, id, hostDeadline(id, until, &host));
}

int __pthread_rwlock_clockwrlock64(pthread_rwlock_t* lock, clockid_t id, const Timespec64* until) {
    static const RwlockClock64Fn real = realFn<RwlockClock64Fn>("__pthread_rwlock_clockwrlock64");
    if (real == nullptr) {
        return ENOSYS;
    }
    Timespec64 host = {};
    return real(lock, id, hostDeadline(id, until, &host));
}

// POSIX timers are not run faster: a program that arms one under a fast clock is refused.
int timer_settime(timer_t timer, int flags, const struct itimerspec* value,
                  struct itimerspec* old) {
    static const TimerSettimeFn real = realFn<TimerSettimeFn>("timer_settime");
    if (scaled()) {
        refuseRate("timer_settime");
    }
    return real(timer, flags, value, old);
}

int __timer_settime64(timer_t timer, int flags, const Itimerspec64* value, Itimerspec64* old) {
    static const TimerSettime64Fn real = realFn<TimerSettime64Fn>("__timer_settime64");
    if (scaled()) {
        // The message names timer_settime, the name used in the program's source, not the time64
        // symbol it was linked to. The refusal comes before the null test, so it does not depend
        // on the C library having this entry point.
        refuseRate("timer_settime");
    }
    if (real == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return real(timer, flags, value, old);
}

int timespec_get(struct timespec* t, int base) {
    static const TimespecGetFn real = realFn<TimespecGetFn>("timespec_get");
    int result = real(t, base);
    // timespec_get returns its base on success and 0 on failure, so this test covers both success
    // and the one base that means the wall clock; results for other bases pass unchanged.
    if (result == TIME_UTC && scaled()) {
        setNs(t, nsOf(*t) + lead());
    }
    return result;
}

int __timespec_get64(Timespec64* t, int base) {
    static const TimespecGet64Fn real = realFn<TimespecGet64Fn>("__timespec_get64");
    if (real == nullptr) {
        // 0 is this function's way to report failure; errno is not part of its contract.
        return 0;
    }
    int result = real(t, base);
    if (result == TIME_UTC && scaled()) {
        setNs(t, nsOf(*t) + lead());
    }
    return result;
}

}  // extern "C"
