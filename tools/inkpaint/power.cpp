/*
 * Issues the driver's power request and wraps it as a whole command: power opens its own
 * descriptor, leaves the ioctl and its error message to power_request, and returns a status that
 * main hands on as the exit status.
 */
#include "power.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "fb_requests.h"
#include "fb_setup.h"

namespace {

// Exit status of a failed power request.
constexpr int kPowerFailed = 2;

}  // namespace

bool power_request(int fd, int on) {
    if (ioctl(fd, kPowerRequest, on ? kPowerOn : kPowerSleep) < 0) {
        std::printf(on ? "fb ioctl(POWER ON) error (%d)\n" : "fb ioctl(POWER SLEEP) error (%d)\n",
                    errno);
        return false;
    }
    return true;
}

int power(int on) {
    int fd = -1;
    int status = fb_open_and_map(&fd, 0);
    if (status != 0) {
        return status;
    }
    if (!power_request(fd, on)) {
        return kPowerFailed;
    }
    close(fd);
    return 0;
}
