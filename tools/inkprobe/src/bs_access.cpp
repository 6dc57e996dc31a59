/*
 * Carries controller traffic as ioctl requests on one shared descriptor, opened by the first
 * request. Commands, data words and ready waits all pass through fb_request, which counts the
 * failures. Register access builds on them in a fixed order: command, address, then data.
 */
#include "bs_access.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

int fd = 0;

namespace {

// Driver requests that failed in this process (the device missing, a request refused).
unsigned failed = 0;

}  // namespace

void open_fb_if_needed() {
    // A failed open leaves -1, so it is not tried again and later requests fail and are counted.
    if (fd == 0) {
        fd = open("/dev/fb0", O_RDWR);
    }
}

int fb_request(uint32_t request, unsigned long arg) {
    open_fb_if_needed();
    int result = ioctl(fd, request, arg);
    if (result < 0) {
        ++failed;
    }
    return result;
}

unsigned failed_requests() {
    return failed;
}

void close_fb() {
    if (fd > 0) {
        close(fd);
    }
}

unsigned command(unsigned com) {
    return static_cast<unsigned>(fb_request(FB_REQ_COMMAND, com));
}

unsigned write_data(unsigned data) {
    return static_cast<unsigned>(fb_request(FB_REQ_WRITE_DATA, data));
}

unsigned read_data() {
    return static_cast<unsigned>(fb_request(FB_REQ_READ_DATA, 0));
}

void wait_hrdy(unsigned timeout) {
    fb_request(FB_REQ_WAIT_HRDY, timeout);
}

unsigned readreg(unsigned add) {
    command(BS_CMD_RD_REG);
    write_data(add);
    return read_data();
}

unsigned writereg(unsigned add, unsigned data) {
    command(BS_CMD_WR_REG);
    write_data(add);
    return write_data(data);
}
