// reader-emu bound over the fixed programs the tools run that must act on the reader, inside the
// sealed tree: "/bin/mount -t cramfs DEVICE DIR" and "/bin/umount DIR" run the emulator's mount
// and umount on READER_EMU_ROOT (the host's mount never runs), "/sbin/mkcramfs" runs util-linux
// mkfs.cramfs. However the command line spells them (if, timeout, a variable), the kernel
// finds the stand-in.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Commands.h"
#include "EmuRoot.h"

namespace emu {
namespace {

// mount(8) exits with 1 on bad usage.
constexpr int kUsage = 1;

// The operands of a mount(8) or umount(8) command line; the type of "-t TYPE" in type.
std::vector<std::string> operandsOf(int argc, char** argv, std::string& type) {
    std::vector<std::string> operands;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        if ((word == "-t" || word == "-o") && i + 1 < argc) {
            (word == "-t" ? type : word) = argv[++i];
        } else if (word.compare(0, 2, "-t") == 0 && word.size() > 2) {
            type = word.substr(2);
        } else if (word.empty() || word[0] != '-') {
            operands.push_back(word);
        }
    }
    return operands;
}

int mkcramfs(char** argv) {
    for (const char* path : {"/usr/sbin/mkfs.cramfs", "/sbin/mkfs.cramfs"}) {
        if (::access(path, X_OK) == 0) {
            argv[0] = const_cast<char*>("mkfs.cramfs");
            ::execv(path, argv);
        }
    }
    std::fprintf(stderr, "mkcramfs: mkfs.cramfs (util-linux) is not installed\n");
    return 127;
}

}  // namespace

bool isStandIn(const char* name) {
    return std::strcmp(name, "mount") == 0 || std::strcmp(name, "umount") == 0 ||
           std::strcmp(name, "mkcramfs") == 0;
}

int standInCommand(const char* name, int argc, char** argv) {
    if (std::strcmp(name, "mkcramfs") == 0) {
        return mkcramfs(argv);
    }
    const EmuRoot root = EmuRoot::fromEnvironment();
    if (root.empty()) {
        std::fprintf(stderr, "%s: READER_EMU_ROOT is not set (run under reader-emu)\n", name);
        return kUsage;
    }
    std::string type = "auto";
    std::vector<std::string> operands = operandsOf(argc, argv, type);
    std::vector<std::string> args = {root.dir()};
    const bool mount = std::strcmp(name, "mount") == 0;
    if (mount) {
        args.push_back(type);
    }
    args.insert(args.end(), operands.begin(), operands.end());
    std::vector<char*> raw;
    raw.reserve(args.size() + 1);
    for (std::string& arg : args) {
        raw.push_back(&arg[0]);
    }
    raw.push_back(nullptr);
    const int count = static_cast<int>(args.size());
    return mount ? mountCommand(count, raw.data()) : umountCommand(count, raw.data());
}

}  // namespace emu
