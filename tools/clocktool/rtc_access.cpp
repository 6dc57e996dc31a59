/*
 * Reads or sets a real-time clock through ioctl requests on a device node named by the caller.
 * Text handling is left to the parse and format helpers, so these functions only order the steps,
 * report failures and close the descriptor on each path after a successful open.
 */
#include "rtc_access.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "rtc_text.h"

// The request number encodes the size of struct rtc_time, 0x24 or 36 bytes, so a differing layout
// stops the build.
static_assert(static_cast<unsigned>(RTC_RD_TIME) == 0x80247009u, "RTC_RD_TIME");
static_assert(static_cast<unsigned>(RTC_SET_TIME) == 0x4024700Au, "RTC_SET_TIME");

int read_rtc(const char* dev) {
    int fd = open(dev, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "open %s error %d\n", dev, errno);
        return -1;
    }
    struct rtc_time tm = {};
    if (ioctl(fd, RTC_RD_TIME, &tm) < 0) {
        // errno is printed before close, which could overwrite it.
        std::fprintf(stderr, "ioctl RTC_RD_TIME error %d\n", errno);
        close(fd);
        return -1;
    }
    close(fd);
    char line[96];
    format_rtc_time(tm, line, sizeof line);
    std::fputs(line, stdout);
    return 0;
}

int write_rtc(const char* dev, const char* date, const char* time) {
    clock_fields day = {};
    if (parse_date(date, &day) != 0) {
        std::fputs("date string is invalid format\n", stderr);
        return -1;
    }
    clock_fields clock = {};
    if (parse_time(time, &clock) != 0) {
        std::fputs("time string is invalid format\n", stderr);
        return -1;
    }
    int fd = open(dev, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::printf("open %s error %d\n", dev, errno);
        return -1;
    }
    // No range has been checked: month 13 reaches the driver as tm_mon 12.
    struct rtc_time tm = make_rtc_time(day, clock);
    if (ioctl(fd, RTC_SET_TIME, &tm) < 0) {
        std::fprintf(stderr, "ioctl RTC_SET_TIME error %d\n", errno);
        close(fd);
        return -1;
    }
    close(fd);
    return 0;
}
