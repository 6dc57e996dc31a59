// Waits with each of the sleeps and time limits the tools may use, and prints for each how much
// the monotonic clock moved meanwhile, in whole seconds:
//   clock_probe SECONDS
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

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
    return 0;
}
