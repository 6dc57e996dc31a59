/*
 * Runs select() and clock_gettime() on one shared state, g_waits. The constructor starts its clock
 * at the real monotonic time and switches it on, select() moves it forward and clock_gettime()
 * reads it. The state is a single global without a lock, so only one SimulatedWaits may exist at a
 * time: a second would reset the first, and either destructor switches both off.
 */
#include "WaitInterpose.h"

#include <dlfcn.h>
#include <sys/select.h>

#include <cerrno>
#include <ctime>

namespace {

// The C library's names behind the calls as the headers route them (64-bit time on 32-bit
// targets).
#if defined(__USE_TIME_BITS64)
const char kSelectName[] = "__select64";
const char kClockName[] = "__clock_gettime64";
#else
const char kSelectName[] = "select";
const char kClockName[] = "clock_gettime";
#endif

using SelectFn = int (*)(int, fd_set*, fd_set*, fd_set*, timeval*);
using ClockFn = int (*)(clockid_t, timespec*);

template <typename Fn>
Fn nextDefinition(const char* name) {
    // RTLD_NEXT searches behind this executable; a plain call by name would come back to the
    // definitions below and recurse without end.
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

SelectFn realSelect() {
    static SelectFn fn = nextDefinition<SelectFn>(kSelectName);
    return fn;
}

ClockFn realClock() {
    static ClockFn fn = nextDefinition<ClockFn>(kClockName);
    return fn;
}

struct Simulated {
    bool on = false;
    long long nowNs = 0;
    long long startNs = 0;
    long long interruptAfterNs = -1;  // below 0: the next wait is not interrupted
    int unbounded = 0;
} g_waits;

}  // namespace

SimulatedWaits::SimulatedWaits() {
    timespec t{};
    realClock()(CLOCK_MONOTONIC, &t);
    g_waits = Simulated{};
    g_waits.nowNs = static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
    g_waits.startNs = g_waits.nowNs;
    // Set last, with the clock already seeded, so time stamps taken earlier do not lie in the
    // simulated future.
    g_waits.on = true;
}

SimulatedWaits::~SimulatedWaits() {
    g_waits.on = false;
}

void SimulatedWaits::interruptNextWait(long ms) {
    g_waits.interruptAfterNs = static_cast<long long>(ms) * 1000000LL;
}

long SimulatedWaits::elapsedMs() const {
    return static_cast<long>((g_waits.nowNs - g_waits.startNs) / 1000000LL);
}

int SimulatedWaits::unboundedWaits() const {
    return g_waits.unbounded;
}

extern "C" int select(int nfds, fd_set* read, fd_set* write, fd_set* except, timeval* limit) {
    if (!g_waits.on) {
        return realSelect()(nfds, read, write, except, limit);
    }
    if (limit == nullptr) {
        ++g_waits.unbounded;
    }
    timeval now = {0, 0};
    // A zero limit polls the real descriptors without sleeping. Ready descriptors and errors are
    // passed on and cost no simulated time.
    int ready = realSelect()(nfds, read, write, except, &now);
    if (ready != 0 || limit == nullptr) {
        return ready;
    }
    const long long limitNs = static_cast<long long>(limit->tv_sec) * 1000000000LL +
                              static_cast<long long>(limit->tv_usec) * 1000LL;
    // Only an interrupt earlier than the limit fires, and only once: 500 ms against a 2 s limit
    // moves the clock by 500 ms. Otherwise it stays armed.
    if (g_waits.interruptAfterNs >= 0 && g_waits.interruptAfterNs < limitNs) {
        g_waits.nowNs += g_waits.interruptAfterNs;
        g_waits.interruptAfterNs = -1;
        errno = EINTR;
        return -1;
    }
    g_waits.nowNs += limitNs;
    // Linux writes the time left into the limit, which is none here.
    limit->tv_sec = 0;
    limit->tv_usec = 0;
    return 0;
}

extern "C" int clock_gettime(clockid_t id, timespec* t) {
    if (!g_waits.on || id != CLOCK_MONOTONIC) {
        return realClock()(id, t);
    }
    t->tv_sec = static_cast<time_t>(g_waits.nowNs / 1000000000LL);
    t->tv_nsec = static_cast<long>(g_waits.nowNs % 1000000000LL);
    return 0;
}
