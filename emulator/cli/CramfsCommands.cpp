#include <cstdio>

#include "Commands.h"

namespace emu {

int mountCommand(int argc, char** argv) {
    (void)argc;
    (void)argv;
    std::fprintf(stderr, "mount: no partition model in this build\n");
    return 32;
}

int umountCommand(int argc, char** argv) {
    (void)argc;
    (void)argv;
    std::fprintf(stderr, "umount: no partition model in this build\n");
    return 32;
}

}  // namespace emu
