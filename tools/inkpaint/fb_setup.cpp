#include "fb_setup.h"

#include <fcntl.h>
#include <linux/fb.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "fb_requests.h"
#include "imgbuf.h"

int fb_open_or_exit() {
    int fd = open(kFbDevice, O_RDWR);
    if (fd < 0) {
        std::printf("%s open error (%d)\n", kFbDevice, errno);
        std::exit(2);
    }
    return fd;
}

unsigned fb_memory_length_or_exit(int fd) {
    fb_fix_screeninfo fix{};
    if (ioctl(fd, FBIOGET_FSCREENINFO, &fix) != 0) {
        std::puts("Cannot execute ioctl.");
        close(fd);
        std::exit(2);
    }
    return fix.smem_len;
}

bool fb_map(int fd, unsigned length) {
    void* map = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        std::printf("mmap error %d\n", errno);
        return false;
    }
    mmapaddr = static_cast<unsigned char*>(map);
    return true;
}
