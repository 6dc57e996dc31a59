#include "bs_access.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

int fd = 0;

void open_fb_if_needed() {
    if (fd == 0) {
        fd = open("/dev/fb0", O_RDWR);
    }
}

int fb_request(uint32_t request, unsigned long arg) {
    open_fb_if_needed();
    return ioctl(fd, request, arg);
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
