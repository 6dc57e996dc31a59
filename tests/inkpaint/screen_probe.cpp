// Drives inkpaint's controller-command functions on the emulated reader:
//   screen_probe open MODE   opens "/dev/fb0" into fb_fd, then runs screenupdate(MODE)
//   screen_probe closed      runs command, write_data, read_data and wait_hrdy without opening

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fb_access.h"
#include "pic_update.h"

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "open") == 0) {
        fb_fd = open("/dev/fb0", O_RDWR);
        if (fb_fd < 0) {
            std::perror("/dev/fb0");
            return 2;
        }
        screenupdate(std::atoi(argv[2]));
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "closed") == 0) {
        command(0x0033);
        write_data(0x0200);
        wait_hrdy(100);
        std::printf("%08X\n", read_data());
        return 0;
    }
    std::fprintf(stderr, "usage: screen_probe open MODE | closed\n");
    return 1;
}
