// rtc_probe DEV: what the RTC class does beyond reading and setting the time, one line each:
// a second open while the first is open, a request without its argument, an open after the
// close, and the first reading that differs from the chip's last second once it was set there.
#include <fcntl.h>
#include <linux/rtc.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// errno as its name for the few a clock gives, so that both sides print the same text.
const char* errorName(int error) {
    switch (error) {
        case 0:
            return "ok";
        case EBUSY:
            return "EBUSY";
        case EFAULT:
            return "EFAULT";
        case EINVAL:
            return "EINVAL";
        case ERANGE:
            return "ERANGE";
        case ENOTTY:
            return "ENOTTY";
        default:
            return "other";
    }
}

const char* outcome(int result) {
    return errorName(result < 0 ? errno : 0);
}

constexpr int kPolls = 40;  // a tenth of a second apart: the clock ticks within a second
constexpr long kPollNanoseconds = 100000000;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: rtc_probe DEV\n", stderr);
        return 2;
    }
    const char* dev = argv[1];
    int fd = open(dev, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::printf("open: %s\n", errorName(errno));
        return 1;
    }
    int second = open(dev, O_RDWR | O_CLOEXEC);
    std::printf("second open: %s\n", outcome(second));
    if (second >= 0) {
        close(second);
    }
    std::printf("RTC_RD_TIME without argument: %s\n", outcome(ioctl(fd, RTC_RD_TIME, nullptr)));
    std::printf("RTC_SET_TIME without argument: %s\n", outcome(ioctl(fd, RTC_SET_TIME, nullptr)));

    struct rtc_time last = {};
    last.tm_year = 2106 - 1900;
    last.tm_mon = 1;
    last.tm_mday = 7;
    last.tm_hour = 6;
    last.tm_min = 28;
    last.tm_sec = 15;
    std::printf("set 2106-02-07 06:28:15: %s\n", outcome(ioctl(fd, RTC_SET_TIME, &last)));
    struct rtc_time now = last;
    for (int i = 0; i < kPolls && now.tm_sec == last.tm_sec && now.tm_min == last.tm_min; ++i) {
        timespec pause = {0, kPollNanoseconds};
        nanosleep(&pause, nullptr);
        if (ioctl(fd, RTC_RD_TIME, &now) != 0) {
            std::printf("RTC_RD_TIME: %s\n", errorName(errno));
            break;
        }
    }
    std::printf("a second later: %04d-%02d-%02d %02d:%02d\n", now.tm_year + 1900, now.tm_mon + 1,
                now.tm_mday, now.tm_hour, now.tm_min);
    close(fd);
    int again = open(dev, O_RDWR | O_CLOEXEC);
    std::printf("open after close: %s\n", outcome(again));
    if (again >= 0) {
        close(again);
    }
    return 0;
}
