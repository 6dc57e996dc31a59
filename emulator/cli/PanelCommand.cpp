#include <cstdio>

#include "Commands.h"

namespace emu {

int panelCommand(int argc, char** argv) {
    (void)argc;
    (void)argv;
    std::fprintf(stderr, "reader-emu panel: no panel model in this build\n");
    return 2;
}

}  // namespace emu
