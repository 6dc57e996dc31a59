#include "power.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "fb_requests.h"
#include "fb_setup.h"

int power(int on) {
    int fd = fb_open_or_exit();
    unsigned length = fb_memory_length_or_exit(fd);
    if (!fb_map(fd, length)) {
        return 1;
    }
    if (ioctl(fd, kPowerRequest, on ? kPowerOn : kPowerSleep) < 0) {
        std::printf(on ? "fb ioctl(POWER ON) error (%d)\n" : "fb ioctl(POWER SLEEP) error (%d)\n",
                    errno);
        return 2;
    }
    close(fd);
    return 0;
}
