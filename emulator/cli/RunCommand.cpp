#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Commands.h"
#include "EmuRoot.h"
#include "Seal.h"

namespace emu {
namespace {

std::string selfPath() {
    char path[4096];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) {
        return "reader-emu";
    }
    path[n] = '\0';
    return path;
}

std::string absolute(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    std::string result = resolved != nullptr ? resolved : "";
    std::free(resolved);
    return result;
}

std::string nativePreload() {
    const char* configured = std::getenv("READER_EMU_PRELOAD");
    return configured != nullptr ? configured : READER_EMU_PRELOAD_PATH;
}

// Whether the program is a 32-bit ARM executable (to be run under qemu-user on a PC).
bool isArmProgram(const std::string& program) {
    int fd = ::open(program.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    Elf32_Ehdr header = {};
    ssize_t n = ::read(fd, &header, sizeof header);
    ::close(fd);
    return n == static_cast<ssize_t>(sizeof header) &&
           std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
           header.e_ident[EI_CLASS] == ELFCLASS32 && header.e_machine == EM_ARM;
}

std::string findOnPath(const std::string& program) {
    if (program.find('/') != std::string::npos) {
        return program;
    }
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t colon = dirs.find(':', start);
        std::string dir =
            dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (colon == std::string::npos) {
            break;
        }
        start = colon + 1;
    }
    return program;
}

// Enters the reader's own namespace, or says why it cannot.
bool enterSeal(ReaderSeal& seal) {
    if (seal.enter()) {
        return true;
    }
    std::fprintf(stderr,
                 "reader-emu run: %s; the program runs only inside the reader's own mount "
                 "namespace. Allow user namespaces (sysctl user.max_user_namespaces=10000, and "
                 "kernel.unprivileged_userns_clone=1 or "
                 "kernel.apparmor_restrict_unprivileged_userns=0 where the kernel has them) or run "
                 "reader-emu as root\n",
                 seal.error().c_str());
    return false;
}

// What the armhf dynamic loader of the qemu sysroot makes of "$LIB".
constexpr char kArmhfLibDir[] = "lib/arm-linux-gnueabihf";

// Under qemu-user the guest gets the preload libraries through LD_PRELOAD: its own loader takes
// the armhf one, the loader of its x86 children the native one. qemu itself runs without.
int execUnderQemu(const std::string& program, char** args, const std::vector<std::string>& env,
                  ReaderSeal& seal) {
    const char* configured = std::getenv("READER_EMU_ARMHF_PRELOAD");
    if (configured == nullptr) {
        std::fprintf(stderr,
                     "reader-emu run: %s is an ARM program; set READER_EMU_ARMHF_PRELOAD to the "
                     "armhf build of the preload library\n",
                     program.c_str());
        return 126;
    }
    std::string preload = seal.preload(kArmhfLibDir, configured);
    if (!enterSeal(seal)) {
        return 126;
    }
    const char* sysroot = std::getenv("READER_EMU_QEMU_SYSROOT");
    std::vector<std::string> argv = {"qemu-arm", "-L",
                                     sysroot != nullptr ? sysroot : "/usr/arm-linux-gnueabihf"};
    argv.push_back("-E");
    argv.push_back(std::string("LD_PRELOAD=") + preload);
    for (const std::string& assignment : env) {
        argv.push_back("-E");
        argv.push_back(assignment);
    }
    argv.push_back(program);
    for (char** arg = args + 1; *arg != nullptr; ++arg) {
        argv.push_back(*arg);
    }
    std::vector<char*> raw;
    raw.reserve(argv.size() + 1);
    for (std::string& arg : argv) {
        raw.push_back(&arg[0]);
    }
    raw.push_back(nullptr);
    ::unsetenv("LD_PRELOAD");
    ::execvp("qemu-arm", raw.data());
    std::fprintf(stderr, "reader-emu run: cannot start qemu-arm: %s\n", std::strerror(errno));
    return 127;
}

// PATH with each of its directories that the reader's trees would hide carried into the seal.
std::string carriedPath(const std::string& path, ReaderSeal& seal) {
    std::string carried;
    size_t start = 0;
    while (true) {
        size_t colon = path.find(':', start);
        std::string dir = path.substr(start, colon == std::string::npos ? colon : colon - start);
        std::string resolved = dir.empty() ? "" : absolute(dir);
        std::string inside = resolved.empty() ? "" : seal.carry(resolved);
        carried += inside.empty() || inside == resolved ? dir : inside;
        if (colon == std::string::npos) {
            return carried;
        }
        carried += ":";
        start = colon + 1;
    }
}

void appendAsanOption() {
    // Tools built with AddressSanitizer find the preload library ahead of their runtime.
    const char* current = std::getenv("ASAN_OPTIONS");
    std::string options = current != nullptr ? current : "";
    if (options.find("verify_asan_link_order") == std::string::npos) {
        options += std::string(options.empty() ? "" : ":") + "verify_asan_link_order=0";
        ::setenv("ASAN_OPTIONS", options.c_str(), 1);
    }
}

}  // namespace

int runCommand(int argc, char** argv) {
    if (argc < 3 || std::strcmp(argv[1], "--") != 0) {
        std::fprintf(stderr, "usage: reader-emu run ROOT -- PROGRAM [ARGS...]\n");
        return 2;
    }
    std::string root = absolute(argv[0]);
    struct stat st = {};
    if (root.empty() || ::stat((root + "/.emu").c_str(), &st) != 0) {
        std::fprintf(stderr, "reader-emu run: %s is no emulated reader (run reader-emu init)\n",
                     argv[0]);
        return 2;
    }
    if (const char* refusal = EmuRoot::refusal(root)) {
        std::fprintf(stderr, "reader-emu run: %s: %s\n", root.c_str(), refusal);
        return 2;
    }
    // The program's own file is a host file wherever it lies: the kernel hands this path to a
    // script's interpreter, so it is carried into the sealed tree where the reader's trees
    // would hide it.
    std::string program = findOnPath(argv[2]);
    std::string resolved = absolute(program);
    if (!resolved.empty()) {
        program = resolved;
    }
    const bool arm = isArmProgram(program);
    ReaderSeal seal(root);
    program = seal.carry(program);
    // Every process of the run, the host programs it runs included, gets the preload library of
    // its own architecture.
    std::string preload = seal.preload(READER_EMU_NATIVE_LIB_DIR, nativePreload());
    if (program.empty()) {
        std::fprintf(stderr, "reader-emu run: cannot prepare %s/.emu/run: %s\n", root.c_str(),
                     std::strerror(errno));
        return 126;
    }
    std::vector<std::string> env = {"READER_EMU_ROOT=" + root, "READER_EMU_PROGRAM=" + program};
    if (const char* trace = std::getenv("READER_EMU_TRACE")) {
        env.push_back(std::string("READER_EMU_TRACE=") + trace);
    }
    env.push_back(std::string("READER_EMU_SEALED=") + seal.mode());
    // The directories on the program's PATH (the reader's scripts, such as getsim.sh, in a
    // checkout under the host's /tmp) are carried as the program is.
    if (const char* path = std::getenv("PATH")) {
        env.push_back("PATH=" + carriedPath(path, seal));
    }
    // reader-emu stands in for the fixed programs the tools run that must act on the reader.
    for (const char* standIn : {"/bin/mount", "/bin/umount", "/sbin/mkcramfs"}) {
        const std::string path = standIn;
        const size_t slash = path.rfind('/');
        const std::string dir = absolute(path.substr(0, slash));
        if (!dir.empty()) {
            seal.cover(dir + path.substr(slash), selfPath());
        }
    }
    if (arm) {
        return execUnderQemu(program, argv + 2, env, seal);
    }
    if (!enterSeal(seal)) {
        return 126;
    }
    for (const std::string& assignment : env) {
        size_t equals = assignment.find('=');
        ::setenv(assignment.substr(0, equals).c_str(), assignment.c_str() + equals + 1, 1);
    }
    ::setenv("LD_PRELOAD", preload.c_str(), 1);
    appendAsanOption();
    ::execv(program.c_str(), argv + 2);
    std::fprintf(stderr, "reader-emu run: cannot start %s: %s\n", program.c_str(),
                 std::strerror(errno));
    return 127;
}

}  // namespace emu
