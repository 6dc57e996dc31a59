/*
 * Passes controller requests to the framebuffer driver through one shared descriptor, which must
 * be open before the first call. Arguments travel by value, not through a pointer.
 */
#include "fb_access.h"

#include <sys/ioctl.h>

int fb_fd = -1;

namespace {

constexpr unsigned long kCommand = 0xFE01;
constexpr unsigned long kWriteData = 0xFE02;
constexpr unsigned long kReadData = 0xFE03;
constexpr unsigned long kWaitHrdy = 0xFE04;

}  // namespace

unsigned command(unsigned com) {
    // A failed ioctl gives -1, which the caller receives as 0xFFFFFFFF.
    return static_cast<unsigned>(ioctl(fb_fd, kCommand, static_cast<unsigned long>(com)));
}

unsigned write_data(unsigned data) {
    return static_cast<unsigned>(ioctl(fb_fd, kWriteData, static_cast<unsigned long>(data)));
}

unsigned read_data() {
    return static_cast<unsigned>(ioctl(fb_fd, kReadData, 0UL));
}

void wait_hrdy(unsigned timeout) {
    ioctl(fb_fd, kWaitHrdy, static_cast<unsigned long>(timeout));
}
