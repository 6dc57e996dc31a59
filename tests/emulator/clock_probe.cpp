// Waits with each of the sleeps, timers and time limits the tools may use, and prints for each how
// much the monotonic clock moved meanwhile, in whole seconds; then how far the wall clock (time,
// gettimeofday, CLOCK_REALTIME) moved during a sleep, and what the timers report left right after
// they are set:
//   clock_probe SECONDS [set-rtc | posix-timer]
// With set-rtc it sets /dev/rtc0 to 2024-03-05 07:08:09 after its waits, and says "rtc-set 0";
// with posix-timer it only waits for a POSIX timer (timer_settime) and says "posix-timer N".
#include <fcntl.h>
#include <linux/rtc.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/time.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

// Gives the monotonic time as seconds with a fraction. Only the difference of two calls means
// anything, and setting the wall clock does not disturb it.
double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The start must come from now(), not realNow(). The cast cuts the fraction off: 2.0003 seconds
// prints as 2, and 1.9997 would print as 1.
void report(const char* what, double start) {
    std::printf("%s %ld\n", what, static_cast<long>(now() - start));
}

// Counts from another zero than now(), so subtract it only from another realNow().
double realNow() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// A deadline SECONDS from now on a clock.
timespec deadline(clockid_t id, int seconds) {
    timespec t{};
    clock_gettime(id, &t);
    // Adding whole seconds leaves tv_nsec in its range, so no carry is needed.
    t.tv_sec += seconds;
    return t;
}

// Whole seconds, rounded to the nearest, of what a timer has left.
long rounded(long sec, long fraction, long perSecond) {
    // A timer of 2 seconds read just after it was set may have 1 s and 999990000 ns left. Cutting
    // would print 1; here the fraction is at least half of perSecond, so the result is 2. The
    // caller passes perSecond in the unit of its fraction: nanoseconds for a timerfd, microseconds
    // for an itimer.
    return sec + (fraction >= perSecond / 2 ? 1 : 0);
}

// Shared by the handler and awaitAlarm, hence a type that a signal handler may write.
volatile sig_atomic_t alarms = 0;

void onAlarm(int) {
    alarms = alarms + 1;
}

// Waits for SIGALRM, blocked outside the wait, of a timer of SECONDS set just before (0: none).
void awaitAlarm(int seconds) {
    // The empty mask lets SIGALRM in only while sigsuspend waits. A signal that came earlier stays
    // pending until then, so it cannot slip in between the test of the counter and the wait.
    sigset_t none;
    sigemptyset(&none);
    // Setting one of these timers to 0 disarms it and no signal would follow, so 0 seconds must
    // skip the wait.
    while (seconds > 0 && alarms == 0) {
        sigsuspend(&none);
    }
    // Cleared for the next wait: main calls this after alarm and again after setitimer.
    alarms = 0;
}

// With flags 0 the timer gets a span; with TFD_TIMER_ABSTIME it gets a deadline on the same clock
// the timer was created for.
void timerfdWait(clockid_t id, int flags, int seconds, const char* what) {
    double start = now();
    int fd = timerfd_create(id, TFD_CLOEXEC);
    itimerspec value{};
    value.it_value = flags != 0 ? deadline(id, seconds) : timespec{seconds, 0};
    timerfd_settime(fd, flags, &value, nullptr);
    // Asked before the read, because a one-shot timer that has expired has nothing left.
    itimerspec left{};
    timerfd_gettime(fd, &left);
    uint64_t expired = 0;
    // The read blocks until the timer expires and then delivers an 8-byte count. A span of 0
    // disarms the timer, and a read would then block for good, so 0 seconds skips it.
    if (seconds > 0 && read(fd, &expired, sizeof expired) != sizeof expired) {
        std::perror("timerfd read");
    }
    close(fd);
    report(what, start);
    if (flags == 0) {
        std::printf("timerfd-left %ld\n",
                    rounded(left.it_value.tv_sec, left.it_value.tv_nsec, 1000000000));
    }
}

// Installs the handler and blocks SIGALRM before the timer is armed, as awaitAlarm needs.
// Otherwise an early signal could end the process or be counted outside the wait.
void posixTimerWait(int seconds) {
    struct sigaction action = {};
    action.sa_handler = onAlarm;
    sigaction(SIGALRM, &action, nullptr);
    sigset_t alarmSet;
    sigemptyset(&alarmSet);
    sigaddset(&alarmSet, SIGALRM);
    sigprocmask(SIG_BLOCK, &alarmSet, nullptr);
    double start = now();
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGALRM;
    timer_t timer{};
    timer_create(CLOCK_MONOTONIC, &event, &timer);
    itimerspec value{};
    value.it_value.tv_sec = seconds;
    timer_settime(timer, 0, &value, nullptr);
    awaitAlarm(seconds);
    report("posix-timer", start);
}

// The clock of the condition variable and that of the deadline must agree. The default is the
// realtime clock; a monotonic deadline measured against it would normally lie far in the past and
// end the wait at once.
void condWait(bool monotonic, int seconds) {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    if (monotonic) {
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    }
    pthread_cond_t cond;
    pthread_cond_init(&cond, &attr);
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    double start = now();
    timespec until = deadline(monotonic ? CLOCK_MONOTONIC : CLOCK_REALTIME, seconds);
    pthread_mutex_lock(&mutex);
    // Nobody signals this condition, so a return of 0 is a spurious wakeup. The deadline is
    // absolute, so waiting again does not lengthen the wait.
    while (pthread_cond_timedwait(&cond, &mutex, &until) != ETIMEDOUT) {
    }
    pthread_mutex_unlock(&mutex);
    report(monotonic ? "cond-timedwait-monotonic" : "cond-timedwait", start);
    pthread_cond_destroy(&cond);
}

}  // namespace

int main(int argc, char** argv) {
    const bool setRtc = argc == 3 && std::strcmp(argv[2], "set-rtc") == 0;
    const bool posixTimer = argc == 3 && std::strcmp(argv[2], "posix-timer") == 0;
    // A third argument other than the two known words ends in the usage text, as does a wrong
    // count.
    if (argc != 2 && !setRtc && !posixTimer) {
        std::fprintf(stderr, "usage: clock_probe SECONDS [set-rtc | posix-timer]\n");
        return 2;
    }
    const int seconds = std::atoi(argv[1]);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // what it counted, also when it is killed
    if (posixTimer) {
        posixTimerWait(seconds);
        return 0;
    }
    double start = now();
    // Passed on to the later calls that take a relative timespec; they do not change it.
    timespec span = {seconds, 0};
    nanosleep(&span, nullptr);
    report("nanosleep", start);

    start = now();
    clock_nanosleep(CLOCK_MONOTONIC, 0, &span, nullptr);
    report("clock_nanosleep", start);

    start = now();
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += seconds;
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
    report("clock_nanosleep-abs", start);

    start = now();
    for (int i = 0; i < seconds; ++i) {
        usleep(1000000);
    }
    report("usleep", start);

    start = now();
    sleep(static_cast<unsigned>(seconds));
    report("sleep", start);

    start = now();
    // Linux writes the time left back into this structure, so it serves this one call only.
    timeval limit = {seconds, 0};
    select(0, nullptr, nullptr, nullptr, &limit);
    report("select", start);

    start = now();
    // The limit is in milliseconds: 2 seconds are passed as 2000.
    poll(nullptr, 0, seconds * 1000);
    report("poll", start);

    start = now();
    ppoll(nullptr, 0, &span, nullptr);
    report("ppoll", start);

    start = now();
    int epoll = epoll_create1(EPOLL_CLOEXEC);
    epoll_event event{};
    // Nothing is registered in the set, so only the limit can end the wait. The call still demands
    // room for at least one event.
    epoll_wait(epoll, &event, 1, seconds * 1000);
    close(epoll);
    report("epoll_wait", start);

    // std::condition_variable::wait_for waits until a time of the steady clock.
    start = now();
    std::mutex lock;
    std::condition_variable never;
    std::unique_lock<std::mutex> held(lock);
    // Nothing notifies this variable, so a return without timeout is spurious and the wait is
    // repeated.
    while (never.wait_for(held, std::chrono::seconds(seconds)) != std::cv_status::timeout) {
    }
    report("condition-wait", start);
    held.unlock();

    condWait(false, seconds);
    condWait(true, seconds);

    // A timed mutex (monotonic) and a read-write lock (realtime) held by this thread.
    std::timed_mutex timed;
    // Locked here and tried in another thread, since a thread may not try a timed mutex it already
    // owns. The join comes before the unlock, so the mutex stays taken for the whole wait.
    timed.lock();
    std::thread([&] {
        double began = now();
        if (timed.try_lock_for(std::chrono::seconds(seconds))) {
            timed.unlock();
        }
        report("timed-mutex", began);
    }).join();
    timed.unlock();
    pthread_rwlock_t rw = PTHREAD_RWLOCK_INITIALIZER;
    // A read lock is enough to keep the writer below waiting until its deadline.
    pthread_rwlock_rdlock(&rw);
    std::thread([&] {
        double began = now();
        timespec lockUntil = deadline(CLOCK_REALTIME, seconds);
        if (pthread_rwlock_timedwrlock(&rw, &lockUntil) == 0) {
            pthread_rwlock_unlock(&rw);
        }
        report("rwlock-timedwrlock", began);
    }).join();
    pthread_rwlock_unlock(&rw);

    start = now();
    pselect(0, nullptr, nullptr, nullptr, &span, nullptr);
    report("pselect", start);

    start = now();
    timespec realUntil = deadline(CLOCK_REALTIME, seconds);
    clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &realUntil, nullptr);
    report("clock_nanosleep-realtime", start);

    timerfdWait(CLOCK_MONOTONIC, 0, seconds, "timerfd");
    timerfdWait(CLOCK_MONOTONIC, TFD_TIMER_ABSTIME, seconds, "timerfd-abs");
    timerfdWait(CLOCK_REALTIME, TFD_TIMER_ABSTIME, seconds, "timerfd-realtime");

    // The same preparation as in posixTimerWait, which does not run in this mode. It serves both
    // the alarm and the setitimer wait.
    struct sigaction action = {};
    action.sa_handler = onAlarm;
    sigaction(SIGALRM, &action, nullptr);
    sigset_t alarmSet;
    sigemptyset(&alarmSet);
    sigaddset(&alarmSet, SIGALRM);
    sigprocmask(SIG_BLOCK, &alarmSet, nullptr);
    start = now();
    alarm(static_cast<unsigned>(seconds));
    awaitAlarm(seconds);
    report("alarm", start);

    start = now();
    // The interval stays 0, so the timer fires once and leaves no later SIGALRM to disturb the
    // waits below.
    itimerval timer{};
    timer.it_value.tv_sec = seconds;
    setitimer(ITIMER_REAL, &timer, nullptr);
    itimerval timerLeft{};
    getitimer(ITIMER_REAL, &timerLeft);
    awaitAlarm(seconds);
    report("setitimer", start);
    std::printf("itimer-left %ld\n",
                rounded(timerLeft.it_value.tv_sec, timerLeft.it_value.tv_usec, 1000000));

    sem_t sem;
    // The count starts at 0 and nobody posts, so both semaphore waits run to their deadlines. Only
    // an interruption by a signal repeats them, with the deadline unchanged.
    sem_init(&sem, 0, 0);
    start = now();
    timespec semUntil = deadline(CLOCK_REALTIME, seconds);
    while (sem_timedwait(&sem, &semUntil) != 0 && errno == EINTR) {
    }
    report("sem_timedwait", start);
    start = now();
    semUntil = deadline(CLOCK_MONOTONIC, seconds);
    while (sem_clockwait(&sem, CLOCK_MONOTONIC, &semUntil) != 0 && errno == EINTR) {
    }
    report("sem_clockwait", start);
    sem_destroy(&sem);

    sigset_t usr;
    sigemptyset(&usr);
    sigaddset(&usr, SIGUSR1);
    // sigtimedwait takes a pending signal, so it must be blocked; unblocked, SIGUSR1 would by
    // default end the process.
    sigprocmask(SIG_BLOCK, &usr, nullptr);
    start = now();
    while (sigtimedwait(&usr, nullptr, &span) < 0 && errno == EINTR) {
    }
    report("sigtimedwait", start);

    // The wall clock moves with the monotonic one.
    start = now();
    time_t wallStart = time(nullptr);
    timeval dayStart{};
    gettimeofday(&dayStart, nullptr);
    double realStart = realNow();
    nanosleep(&span, nullptr);
    timeval dayEnd{};
    gettimeofday(&dayEnd, nullptr);
    // Here and in the next line whole-second stamps are subtracted, so a sleep of 2 seconds from
    // 10.9999 to 13.0001 gives 3. The clock-realtime line subtracts the fractions too and gives 2.
    std::printf("time %ld\n", static_cast<long>(time(nullptr) - wallStart));
    std::printf("gettimeofday %ld\n", static_cast<long>(dayEnd.tv_sec - dayStart.tv_sec));
    std::printf("clock-realtime %ld\n", static_cast<long>(realNow() - realStart));

    if (setRtc) {
        // The year counts from 1900 and the month from 0, so 124 and 2 mean March 2024.
        rtc_time set{};
        set.tm_year = 124;
        set.tm_mon = 2;
        set.tm_mday = 5;
        set.tm_hour = 7;
        set.tm_min = 8;
        set.tm_sec = 9;
        int rtc = open("/dev/rtc0", O_RDONLY | O_CLOEXEC);
        std::printf("rtc-set %d\n", rtc < 0 ? -1 : ioctl(rtc, RTC_SET_TIME, &set));
        close(rtc);
    }
    return 0;
}
