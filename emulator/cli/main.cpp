// reader-emu: creates emulated readers and runs the reader's programs against them.

#include <cstdio>
#include <cstring>

#include "Commands.h"
#include "DeviceRegistry.h"

namespace {

void usage() {
    std::fprintf(
        stderr,
        "usage: reader-emu init ROOT [--option=value ...]   create a fresh emulated reader\n"
        "       reader-emu run ROOT -- PROGRAM [ARGS...]    run a program on it\n"
        "       reader-emu panel ROOT OUT.png               write the panel picture\n"
        "       reader-emu reboot ROOT                      unmount all, empty /tmp (a reboot)\n"
        "       reader-emu help                             list the init options\n");
}

void help() {
    usage();
    std::fprintf(stderr, "\ninit options:\n");
    std::fprintf(stderr,
                 "  --clock-rate=N      the programs' monotonic clock and sleeps run N times\n"
                 "                      faster (1 to 100000, default 1)\n");
    for (emu::DeviceModel* device : emu::allDevices()) {
        const char* text = device->initHelp();
        if (text[0] != '\0') {
            std::fprintf(stderr, "%s", text);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        usage();
        return 2;
    }
    const char* command = argv[1];
    int subArgc = argc - 2;
    char** subArgv = argv + 2;
    struct {
        const char* name;
        int (*run)(int, char**);
    } const commands[] = {{"init", emu::initCommand},     {"run", emu::runCommand},
                          {"panel", emu::panelCommand},   {"mount", emu::mountCommand},
                          {"umount", emu::umountCommand}, {"reboot", emu::rebootCommand}};
    for (const auto& entry : commands) {
        if (std::strcmp(command, entry.name) == 0) {
            return entry.run(subArgc, subArgv);
        }
    }
    if (std::strcmp(command, "help") == 0 || std::strcmp(command, "--help") == 0) {
        help();
        return 0;
    }
    std::fprintf(stderr, "reader-emu: unknown command '%s'\n", command);
    usage();
    return 2;
}
