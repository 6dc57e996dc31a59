// Waits with each of the sleeps and time limits the tools may use, and prints for each how much
// the monotonic clock moved meanwhile, in whole seconds:
//   clock_probe SECONDS
#include <poll.h>
#include <sys/epoll.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void report(const char* what, double start) {
    std::printf("%s %ld\n", what, static_cast<long>(now() - start));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: clock_probe SECONDS\n");
        return 2;
    }
    const int seconds = std::atoi(argv[1]);
    double start = now();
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
    timeval limit = {seconds, 0};
    select(0, nullptr, nullptr, nullptr, &limit);
    report("select", start);

    start = now();
    poll(nullptr, 0, seconds * 1000);
    report("poll", start);

    start = now();
    ppoll(nullptr, 0, &span, nullptr);
    report("ppoll", start);

    start = now();
    int epoll = epoll_create1(EPOLL_CLOEXEC);
    epoll_event event{};
    epoll_wait(epoll, &event, 1, seconds * 1000);
    close(epoll);
    report("epoll_wait", start);

    // std::condition_variable::wait_for waits until a time of the steady clock.
    start = now();
    std::mutex lock;
    std::condition_variable never;
    std::unique_lock<std::mutex> held(lock);
    while (never.wait_for(held, std::chrono::seconds(seconds)) != std::cv_status::timeout) {
    }
    report("condition-wait", start);
    return 0;
}
