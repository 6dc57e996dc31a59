/*
 * Opens the framebuffer device, asks the driver for its memory length and maps all of it; mmapaddr
 * is set only when each step has succeeded.
 */
#include "fb_setup.h"

#include <fcntl.h>
#include <linux/fb.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "fb_requests.h"
#include "imgbuf.h"

int fb_open_and_map(int* fd, size_t minimum) {
    int opened = open(kFbDevice, O_RDWR);
    if (opened < 0) {
        std::printf("%s open error (%d)\n", kFbDevice, errno);
        return kFbSetupFailed;
    }
    fb_fix_screeninfo fix{};
    if (ioctl(opened, FBIOGET_FSCREENINFO, &fix) != 0) {
        std::puts("Cannot execute ioctl.");
        close(opened);
        return kFbSetupFailed;
    }
    *fd = opened;
    // Checked before mapping, because a frame-sized write would run past a shorter mapping.
    if (fix.smem_len < minimum) {
        std::printf("framebuffer memory too small (%u bytes, the frame needs %zu)\n", fix.smem_len,
                    minimum);
        close(opened);
        return kFbMapFailed;
    }
    void* map = mmap(nullptr, fix.smem_len, PROT_READ | PROT_WRITE, MAP_SHARED, opened, 0);
    if (map == MAP_FAILED) {
        // Unlike the failures above, this one leaves the descriptor open, and the caller has it in
        // *fd.
        std::printf("mmap error %d\n", errno);
        return kFbMapFailed;
    }
    mmapaddr = static_cast<unsigned char*>(map);
    return 0;
}
