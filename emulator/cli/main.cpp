// reader-emu: creates emulated readers and runs the reader's programs against them.

#include <cstdio>
#include <cstring>

#include "Commands.h"
#include "DeviceRegistry.h"

namespace {

void usage(FILE* to) {
    std::fprintf(
        to,
        "usage: reader-emu init ROOT [--option=value ...]   create a fresh emulated reader\n"
        "       reader-emu run ROOT -- PROGRAM [ARGS...]    run a program on it\n"
        "       reader-emu panel ROOT OUT.png               write the panel picture\n"
        "       reader-emu reboot ROOT                      unmount all, empty /tmp (a reboot)\n"
        "       reader-emu check-root DIR                   0 where DIR may be a root\n"
        "       reader-emu help                             this text and the init options\n"
        "       reader-emu --version                        the emulator's version\n");
}

void help() {
    usage(stdout);
    std::printf("\ninit options:\n");
    std::printf(
        "  --clock-rate=N      the programs' clocks, sleeps and timers run N times\n"
        "                      faster (1 to 100000, default 1)\n");
    // A model that keeps the default initHelp() returns an empty text and is skipped. The others
    // supply their own lines, so the options of a model added to allDevices() show up here without
    // a change to this function.
    for (emu::DeviceModel* device : emu::allDevices()) {
        const char* text = device->initHelp();
        if (text[0] != '\0') {
            std::fputs(text, stdout);
        }
    }
}

bool isHelpWord(const char* arg) {
    return std::strcmp(arg, "help") == 0 || std::strcmp(arg, "--help") == 0 ||
           std::strcmp(arg, "-h") == 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The last part of argv[0] picks the mode before any argument is looked at: started as
    // /x/bin/NAME, the program tests NAME, and a name that isStandIn() accepts gets the whole
    // argument list, argv[0] included. With argc 0 the name is empty and argv is not read.
    const char* slash = argc > 0 ? std::strrchr(argv[0], '/') : nullptr;
    const char* name = slash != nullptr ? slash + 1 : argc > 0 ? argv[0] : "";
    if (emu::isStandIn(name)) {
        return emu::standInCommand(name, argc, argv);
    }
    if (argc < 2) {
        // A call without a command prints the usage on standard error and returns 2, while
        // requested help goes to standard output and returns 0, so scripts can tell the two apart.
        usage(stderr);
        return 2;
    }
    const char* command = argv[1];
    if (isHelpWord(command)) {
        help();
        return 0;
    }
    if (std::strcmp(command, "--version") == 0) {
        std::printf("reader-emu (reader-toolset) %s\n", READER_VERSION);
        return 0;
    }
    // argc is at least 2 here, so the count cannot go below 0. A subcommand sees only what follows
    // its name: "reader-emu run ROOT -- ls" passes 3 arguments, beginning with ROOT.
    int subArgc = argc - 2;
    char** subArgv = argv + 2;
    struct {
        const char* name;
        int (*run)(int, char**);
    } const commands[] = {{"init", emu::initCommand},           {"run", emu::runCommand},
                          {"panel", emu::panelCommand},         {"mount", emu::mountCommand},
                          {"umount", emu::umountCommand},       {"reboot", emu::rebootCommand},
                          {"check-root", emu::checkRootCommand}};
    for (const auto& entry : commands) {
        if (std::strcmp(command, entry.name) == 0) {
            return entry.run(subArgc, subArgv);
        }
    }
    std::fprintf(stderr, "reader-emu: unknown command '%s'\n", command);
    usage(stderr);
    return 2;
}
