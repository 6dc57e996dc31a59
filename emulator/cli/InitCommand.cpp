/*
 * Creates the directory tree of an emulated reader, or only judges whether a path may be its root.
 * initCommand gathers the arguments into one Options object, settles and checks the canonical root
 * before it writes anything, then makes the directories, the clock rate file and each device's
 * state. The steps share that object: an option is taken out by the step that uses it, and what is
 * left at the end is reported as unknown. checkRootCommand puts its path through the same rootToBe
 * and EmuRoot::refusal, so both commands judge a root alike.
 */
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ClockRate.h"
#include "Commands.h"
#include "DeviceRegistry.h"
#include "Options.h"
#include "PathMap.h"
#include "deployment_settings.h"

namespace emu {
namespace {

// A path that cannot be opened as a directory, a plain file included, counts as not empty, so
// initCommand refuses it.
bool isEmptyDirectory(const std::string& path) {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) {
        return false;
    }
    bool empty = true;
    while (dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    ::closedir(dir);
    return empty;
}

// An existing directory is accepted, since the reader's trees can share parents. mkdir masks the
// mode with the umask; the chmod after it sets the exact bits, such as 01777 for /tmp.
bool makeDirectory(const std::string& path, mode_t mode) {
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "reader-emu init: cannot create %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return false;
    }
    ::chmod(path.c_str(), mode);
    return true;
}

bool parseOptions(int argc, char** argv, Options& options) {
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        size_t equals = arg.find('=');
        if (arg.compare(0, 2, "--") != 0 || arg.size() < 3) {
            std::fprintf(stderr, "reader-emu init: options take the form --name=value: %s\n",
                         argv[i]);
            return false;
        }
        // Every option takes a value: "--serial" alone is a mistake, not a blank serial.
        if (equals == std::string::npos) {
            std::fprintf(stderr, "reader-emu init: %s needs a value: %s=VALUE\n", argv[i], argv[i]);
            return false;
        }
        // The first equals sign splits: --a=b=c has it at index 3, which gives the name a and the
        // value b=c. A value may be empty, as in --a=.
        options.set(arg.substr(2, equals - 2), arg.substr(equals + 1));
    }
    return true;
}

// --clock-rate=N: the programs' clocks, sleeps and timers run N times faster (preload/Clock.cpp
// reads ROOT/.emu/clock-rate).

bool setClockRate(const EmuRoot& root, Options& options) {
    if (!options.has("clock-rate")) {
        return true;
    }
    std::string text = options.take("clock-rate", "1");
    char* end = nullptr;
    long rate = std::strtol(text.c_str(), &end, 10);
    // strtol stops at the first character that is no digit: 10x yields 10 with end at the x, and
    // is refused.
    if (text.empty() || *end != '\0' || rate < 1 || rate > kMaxClockRate) {
        std::fprintf(stderr, "reader-emu init: --clock-rate takes a number from 1 to %ld\n",
                     kMaxClockRate);
        return false;
    }
    std::string path = root.state("clock-rate");
    FILE* file = std::fopen(path.c_str(), "w");
    bool ok = file != nullptr && std::fprintf(file, "%ld\n", rate) > 0;
    // fclose flushes the buffered number, so a full disk may show only here. It comes before the
    // test of ok so that a failed fprintf still closes the file.
    if (file == nullptr || std::fclose(file) != 0 || !ok) {
        std::fprintf(stderr, "reader-emu init: cannot write %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return false;
    }
    return true;
}

// The absolute path the root will have, links resolved, before it is created: its parent
// resolved and its own name (empty when the parent does not resolve).
std::string rootToBe(std::string path) {
    // Trailing slashes would leave an empty last name below; a lone / is kept.
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        // Only the last component may be missing. The parent keeps its slash, so that of /new is /
        // and not an empty string.
        size_t slash = path.rfind('/');
        std::string parent = slash == std::string::npos ? "." : path.substr(0, slash + 1);
        resolved = ::realpath(parent.c_str(), nullptr);
        if (resolved == nullptr) {
            return "";
        }
        // For /a/new with /a present, this joins /a, a slash and new. A parent that resolves to /
        // already ends in one, so none is added.
        std::string result = std::string(resolved) + (resolved[1] == '\0' ? "" : "/") +
                             path.substr(slash == std::string::npos ? 0 : slash + 1);
        std::free(resolved);
        return result;
    }
    std::string result = resolved;
    std::free(resolved);
    return result;
}

}  // namespace

int checkRootCommand(int argc, char** argv) {
    if (argc != 1) {
        std::fprintf(stderr, "usage: reader-emu check-root DIR\n");
        return 2;
    }
    std::string canonical = rootToBe(argv[0]);
    if (canonical.empty()) {
        std::fprintf(stderr, "reader-emu check-root: %s: %s\n", argv[0], std::strerror(errno));
        return 1;
    }
    if (const char* refusal = EmuRoot::refusal(canonical)) {
        std::fprintf(stderr, "reader-emu check-root: %s: %s\n", canonical.c_str(), refusal);
        return 1;
    }
    return 0;
}

int initCommand(int argc, char** argv) {
    if (argc < 1) {
        std::fprintf(stderr, "usage: reader-emu init ROOT [--option=value ...]\n");
        return 2;
    }
    std::string dir = argv[0];
    Options options;
    if (!parseOptions(argc - 1, argv + 1, options)) {
        return 2;
    }
    if (options.has("des-key")) {
        std::fprintf(stderr, "reader-emu init: the write-ID key is the build's deployment key\n");
        return 2;
    }
    // Set only after the command line was refused this name, so the build's value is the one the
    // devices see.
    options.set("des-key", READER_DES_KEY_HEX);
    std::string canonical = rootToBe(dir);
    if (canonical.empty()) {
        std::fprintf(stderr, "reader-emu init: cannot create %s: %s\n", dir.c_str(),
                     std::strerror(errno));
        return 1;
    }
    if (const char* refusal = EmuRoot::refusal(canonical)) {
        std::fprintf(stderr, "reader-emu init: %s: %s\n", canonical.c_str(), refusal);
        return 1;
    }
    struct stat st = {};
    // A root that does not exist yet passes, as stat fails for it.
    if (::stat(dir.c_str(), &st) == 0 && !isEmptyDirectory(dir)) {
        std::fprintf(stderr, "reader-emu init: %s exists and is not an empty directory\n",
                     dir.c_str());
        return 1;
    }
    if (!makeDirectory(canonical, 0755)) {
        return 1;
    }
    dir = canonical;
    EmuRoot root(dir);
    // .emu has to exist before setClockRate writes its file there.
    for (const char* path : {"/.emu", "/dev", "/proc"}) {
        if (!makeDirectory(dir + path, 0755)) {
            return 1;
        }
    }
    // The reader's trees and the directories above them; /tmp is everyone's, as on the reader.
    for (const std::string& tree : readerTrees()) {
        // Makes each parent from the top down, as mkdir creates one level only: /x/y/z gives /x,
        // then /x/y, and the full path follows after the loop. The search starts at 1 to skip the
        // leading slash.
        for (size_t slash = tree.find('/', 1); slash != std::string::npos;
             slash = tree.find('/', slash + 1)) {
            if (!makeDirectory(dir + tree.substr(0, slash), 0755)) {
                return 1;
            }
        }
        if (!makeDirectory(dir + tree, tree == "/tmp" ? 01777 : 0755)) {
            return 1;
        }
    }
    if (!setClockRate(root, options)) {
        return 2;
    }
    for (DeviceModel* device : allDevices()) {
        if (device->init(root, options) != 0) {
            std::fprintf(stderr, "reader-emu init: setting up %s failed\n", device->name());
            return 1;
        }
    }
    // This has to follow the clock rate and every device's init, since an option counts as unknown
    // only once none of them has taken it.
    if (!options.remaining().empty()) {
        for (const auto& option : options.remaining()) {
            std::fprintf(stderr, "reader-emu init: unknown option --%s\n", option.first.c_str());
        }
        return 2;
    }
    return 0;
}

}  // namespace emu
