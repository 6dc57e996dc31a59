#include "Seal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "PathMap.h"

#ifndef AT_RECURSIVE
#define AT_RECURSIVE 0x8000
#endif

namespace emu {
namespace {

// The host's nodes a program may use, bound into the reader's /dev.
const char* const kHostNodes[] = {"null", "zero", "full", "random", "urandom", "tty", "ptmx"};
// Directory of the sealed tree while it is built, and of carried files, under ROOT/.emu.
const char kStagingDir[] = "/.emu/sealed";
const char kCarriedDir[] = "/.emu/run";
// Where the preload libraries lie in the sealed tree: a path without blanks or colons whatever
// ROOT is called (LD_PRELOAD splits at both).
const char kPreloadDir[] = "/dev/.reader-emu";
const char kPreloadName[] = "libreader-emu-preload.so";

std::string parentOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

bool isDirectory(const std::string& path) {
    struct stat st = {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
    struct stat st = {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool placeholder(const std::string& path, bool directory) {
    if (exists(path)) {
        return true;
    }
    if (directory) {
        // Another run of the same reader may make it meanwhile.
        return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    return fd >= 0 && ::close(fd) == 0;
}

bool writeProcFile(const std::string& path, const std::string& text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return ::close(fd) == 0 && ok;
}

bool bind(const std::string& from, const std::string& to, bool recursive) {
    unsigned long flags = MS_BIND | (recursive ? MS_REC : 0);
    return ::mount(from.c_str(), to.c_str(), nullptr, flags, nullptr) == 0;
}

bool readOnly(const std::string& path, bool recursive) {
    struct mount_attr attr = {};
    attr.attr_set = MOUNT_ATTR_RDONLY;
    return ::mount_setattr(AT_FDCWD, path.c_str(), recursive ? AT_RECURSIVE : 0, &attr,
                           sizeof attr) == 0;
}

bool tmpfs(const std::string& at, const char* options) {
    return ::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options) == 0;
}

// A mount point on a fresh tmpfs, where nothing is in the way (one system call: a host
// directory such as /usr/sbin brings some 200 of them).
bool freshPlaceholder(const std::string& path, bool directory) {
    return directory ? ::mkdir(path.c_str(), 0755) == 0
                     : ::mknod(path.c_str(), S_IFREG | 0644, 0) == 0;
}

// Copies the entries of the host directory hostDir into the empty directory at (on a fresh tmpfs
// of the sealed tree): directories and files bound from the host (recursively), links recreated.
bool copyEntries(const std::string& hostDir, const std::string& at,
                 const std::set<std::string>& skip) {
    DIR* dir = ::opendir(hostDir.c_str());
    if (dir == nullptr) {
        return false;
    }
    bool ok = true;
    const std::string prefix = hostDir == "/" ? "" : hostDir;
    while (const dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == ".." || skip.count(name) != 0) {
            continue;
        }
        std::string from = prefix;
        from.append("/").append(name);
        std::string to = at;
        to.append("/").append(name);
        unsigned char type = entry->d_type;
        struct stat st = {};
        if (type == DT_UNKNOWN) {
            if (::lstat(from.c_str(), &st) != 0) {
                continue;
            }
            type = S_ISLNK(st.st_mode)   ? DT_LNK
                   : S_ISDIR(st.st_mode) ? DT_DIR
                   : S_ISREG(st.st_mode) ? DT_REG
                                         : DT_UNKNOWN;
        }
        if (type == DT_LNK) {
            char target[4096];
            ssize_t n = ::readlink(from.c_str(), target, sizeof target - 1);
            if (n > 0) {
                target[n] = '\0';
                ok = ::symlink(target, to.c_str()) == 0 && ok;
            }
        } else if (type == DT_DIR || type == DT_REG) {
            ok = freshPlaceholder(to, type == DT_DIR) && bind(from, to, true) && ok;
        }
    }
    ::closedir(dir);
    return ok;
}

// READER_EMU_WRITABLE: absolute host directories, separated by ":", that stay writable.
std::vector<std::string> writableHostDirs() {
    std::vector<std::string> dirs;
    const char* list = std::getenv("READER_EMU_WRITABLE");
    std::string text = list != nullptr ? list : "";
    size_t start = 0;
    while (start < text.size()) {
        size_t colon = text.find(':', start);
        std::string dir = text.substr(start, colon == std::string::npos ? colon : colon - start);
        start = colon == std::string::npos ? text.size() : colon + 1;
        char* resolved = ::realpath(dir.c_str(), nullptr);
        std::string real = resolved != nullptr ? resolved : "";
        std::free(resolved);
        if (!real.empty() && real != "/" && !isReaderPath(real) && !isKernelTree(real) &&
            isDirectory(real)) {
            dirs.push_back(real);
        }
    }
    return dirs;
}

}  // namespace

const char* ReaderSeal::mode() {
    return ::geteuid() == 0 ? "mount namespace" : "user and mount namespaces";
}

std::string ReaderSeal::carry(const std::string& hostPath) {
    std::string normal = normalisePath(hostPath);
    if (!isInReaderTree(normal) && !isKernelTree(normal)) {
        return hostPath;
    }
    std::string dir = root_ + kCarriedDir;
    std::string inside = dir + "/" + std::to_string(carried_.size()) + "-" + nameOf(normal);
    if (!placeholder(dir, true) || !placeholder(inside, isDirectory(normal))) {
        return "";
    }
    carried_.emplace_back(normal, inside);
    return inside;
}

std::string ReaderSeal::preload(const std::string& libDir, const std::string& hostFile) {
    preloads_.emplace_back(std::string(kPreloadDir) + "/" + libDir + "/" + kPreloadName, hostFile);
    return std::string(kPreloadDir) + "/$LIB/" + kPreloadName;
}

void ReaderSeal::cover(const std::string& insidePath, const std::string& hostPath) {
    covers_.emplace_back(insidePath, hostPath);
}

bool ReaderSeal::fail(const std::string& what) {
    error_ = what + ": " + std::strerror(errno);
    return false;
}

// The reader paths of the entries of a directory of the root ("/dev" -> "/dev/fb0", ...).
std::vector<std::string> ReaderSeal::entriesOf(const std::string& readerDir) const {
    std::vector<std::string> entries;
    if (DIR* dir = ::opendir((root_ + readerDir).c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.') {
                entries.push_back(readerDir + "/" + entry->d_name);
            }
        }
        ::closedir(dir);
    }
    return entries;
}

// Makes the mount points below dir in the tree at base (base + dir stands for dir): the
// directories on the way, then each point of its kind.
bool makePoints(const std::string& base, const std::string& dir,
                const std::vector<std::pair<std::string, bool>>& points) {
    for (const auto& point : points) {
        const std::string below = dir == "/" ? point.first : point.first.substr(dir.size());
        for (size_t slash = below.find('/', 1); slash != std::string::npos;
             slash = below.find('/', slash + 1)) {
            if (!placeholder(base + below.substr(0, slash), true)) {
                return false;
            }
        }
        if (!placeholder(base + below, point.second)) {
            return false;
        }
    }
    return true;
}

// Shows the host directory dir at staging + dir as a read-only overlay: a layer holding the
// mount points above the host's directory. The layers lie on a tmpfs of their own (the staging
// tmpfs is unbindable, so no layer) at the reader's /dev, which the reader's /dev then covers.
// False where the kernel mounts no overlay here (the caller binds instead).
bool ReaderSeal::overlay(const std::string& staging, const std::string& dir,
                         const std::vector<std::pair<std::string, bool>>& points, int number) {
    const std::string layers = staging + "/dev";
    const std::string layer = layers + "/" + std::to_string(number);
    if (number == 0 && (!placeholder(layers, true) || !tmpfs(layers, "mode=0700"))) {
        return false;
    }
    if (dir.find_first_of(":,\\") != std::string::npos || !placeholder(layer, true) ||
        !makePoints(layer, dir, points) || ::chdir(layers.c_str()) != 0) {
        return false;
    }
    // Relative to the layers, so that no character of ROOT's path reaches the option string.
    const std::string options = "lowerdir=" + std::to_string(number) + ":" + dir;
    const bool mounted = ::mount("overlay", (staging + dir).c_str(), "overlay",
                                 MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    return ::chdir("/") == 0 && mounted;
}

// Makes the mount points in the sealed tree, each of its kind. A host directory that lacks one
// (or lacks a directory on the way) is shown with its own entries and the missing ones: an
// overlay of it, else a tmpfs holding its entries bound from the host one by one.
bool ReaderSeal::graft(const std::string& staging,
                       const std::vector<std::pair<std::string, bool>>& points) {
    std::map<std::string, std::vector<std::pair<std::string, bool>>> byDirectory;
    for (const auto& point : points) {
        if (exists(staging + point.first)) {
            continue;
        }
        std::string dir = parentOf(point.first);
        while (!isDirectory(staging + dir)) {
            dir = parentOf(dir);
        }
        byDirectory[dir].push_back(point);
    }
    int layers = 0;
    for (const auto& group : byDirectory) {
        const std::string& dir = group.first;
        bool made = false;
        if (dir == "/") {  // the staging tmpfs holds the entries of "/" already
            made = makePoints(staging, dir, group.second);
        } else {
            made = overlay(staging, dir, group.second, layers) ||
                   (tmpfs(staging + dir, "mode=0755") && copyEntries(dir, staging + dir, {}) &&
                    makePoints(staging + dir, dir, group.second));
            ++layers;
        }
        if (!made) {
            return fail("cannot graft onto " + dir);
        }
    }
    return true;
}

// Builds the sealed tree on a tmpfs at staging, still seen from the host's tree.
bool ReaderSeal::build(const std::string& staging) {
    // Unbindable, so that the bind of the host directory that holds ROOT does not carry a view of
    // the staging tmpfs (an unmount of that view waited for an RCU grace period in every run).
    if (!tmpfs(staging, "mode=0755") ||
        ::mount(nullptr, staging.c_str(), nullptr, MS_UNBINDABLE, nullptr) != 0) {
        return fail("cannot mount a tmpfs at " + staging);
    }
    if (!copyEntries("/", staging, {"tmp", "opt1", "dev"})) {
        return fail("cannot bind the host's tree");
    }

    // Mount points for the reader's trees (each of the kind of ROOT's entry: a reader may have
    // a file /tmp) and for the stand-ins.
    std::vector<std::pair<std::string, bool>> points;
    for (const std::string& tree : readerTrees()) {
        if (exists(root_ + tree)) {
            points.emplace_back(tree, isDirectory(root_ + tree));
        }
    }
    for (const auto& cover : covers_) {
        points.emplace_back(cover.first, false);
    }
    if (!graft(staging, points)) {
        return false;
    }

    // The reader's /dev: the host's harmless nodes and the reader's own.
    std::string dev = staging + "/dev";
    if (!placeholder(dev, true) || !tmpfs(dev, "mode=0755")) {
        return fail("cannot mount the reader's /dev");
    }
    for (const char* node : kHostNodes) {
        std::string from = std::string("/dev/") + node;
        struct stat st = {};
        if (::lstat(from.c_str(), &st) != 0) {
            continue;
        }
        char target[4096];
        ssize_t n = S_ISLNK(st.st_mode) ? ::readlink(from.c_str(), target, sizeof target - 1) : 0;
        if (n > 0) {
            target[n] = '\0';
            ::symlink(target, (dev + "/" + node).c_str());
        } else if (!placeholder(dev + "/" + node, false) || !bind(from, dev + "/" + node, false)) {
            return fail("cannot bind " + from);
        }
    }
    if (isDirectory("/dev/pts") &&
        (!placeholder(dev + "/pts", true) || !bind("/dev/pts", dev + "/pts", false))) {
        return fail("cannot bind /dev/pts");
    }
    const char* const links[][2] = {{"fd", "/proc/self/fd"},
                                    {"stdin", "/proc/self/fd/0"},
                                    {"stdout", "/proc/self/fd/1"},
                                    {"stderr", "/proc/self/fd/2"}};
    for (const auto& link : links) {
        ::symlink(link[1], (dev + "/" + link[0]).c_str());
    }
    if (!placeholder(dev + "/shm", true)) {
        return fail("cannot make /dev/shm");
    }
    // The nodes under ROOT/dev that a model serves, and directories holding one (sdqvcard).
    std::vector<std::string> nodes;
    for (const std::string& node : entriesOf("/dev")) {
        bool served = isReaderPath(node);
        if (!served && isDirectory(root_ + node)) {
            for (const std::string& below : entriesOf(node)) {
                served = served || isReaderPath(below);
            }
        }
        if (served) {
            nodes.push_back(node);
        }
    }
    for (const std::string& node : nodes) {
        if (!placeholder(staging + node, isDirectory(root_ + node))) {
            return fail("cannot make " + node);
        }
    }
    for (const auto& lib : preloads_) {
        size_t start = std::strlen("/");
        for (size_t slash; (slash = lib.first.find('/', start)) != std::string::npos;
             start = slash + 1) {
            if (!placeholder(staging + lib.first.substr(0, slash), true)) {
                return fail("cannot make " + lib.first);
            }
        }
        if (!placeholder(staging + lib.first, false)) {
            return fail("cannot make " + lib.first);
        }
    }

    // Everything so far read-only; what follows is bound writable from ROOT.
    if (!readOnly(staging, true)) {
        return fail("cannot make the host's tree read-only");
    }
    if (!bind(root_, staging + root_, false)) {
        return fail("cannot bind " + root_);
    }
    for (const std::string& tree : readerTrees()) {
        if (exists(root_ + tree) && !bind(root_ + tree, staging + tree, false)) {
            return fail("cannot bind " + tree);
        }
    }
    for (const std::string& node : nodes) {
        if (!bind(root_ + node, staging + node, false)) {
            return fail("cannot bind " + node);
        }
    }
    if (!tmpfs(dev + "/shm", "mode=1777")) {
        return fail("cannot mount /dev/shm");
    }
    if (exists("/proc/mtd") && !bind(root_ + "/proc/mtd", staging + "/proc/mtd", false)) {
        return fail("cannot bind /proc/mtd");
    }
    // Host directories left writable by request (a test bench's logs), never a reader path.
    for (const std::string& dir : writableHostDirs()) {
        if (!bind(dir, staging + dir, false)) {
            return fail("cannot keep " + dir + " writable");
        }
    }
    for (const auto& file : carried_) {
        if (!bind(file.first, staging + file.second, false) ||
            !readOnly(staging + file.second, false)) {
            return fail("cannot carry " + file.first);
        }
    }
    for (const auto& lib : preloads_) {
        if (!bind(lib.second, staging + lib.first, false) ||
            !readOnly(staging + lib.first, false)) {
            return fail("cannot bind " + lib.second);
        }
    }
    for (const auto& cover : covers_) {
        if (!bind(cover.second, staging + cover.first, false) ||
            !readOnly(staging + cover.first, false)) {
            return fail("cannot cover " + cover.first);
        }
    }
    return true;
}

bool ReaderSeal::enter() {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (uid == 0) {
        if (::unshare(CLONE_NEWNS) != 0) {
            return fail("cannot make a mount namespace");
        }
    } else {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            return fail("cannot make a user namespace");
        }
        // The caller keeps its own ids; its program runs without capabilities, as before.
        if (!writeProcFile("/proc/self/setgroups", "deny") ||
            !writeProcFile("/proc/self/uid_map",
                           std::to_string(uid) + " " + std::to_string(uid) + " 1\n") ||
            !writeProcFile("/proc/self/gid_map",
                           std::to_string(gid) + " " + std::to_string(gid) + " 1\n")) {
            return fail("cannot map the user into its namespace");
        }
    }
    // Nothing mounted from here on reaches the host's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return fail("cannot make the mounts private");
    }
    char cwd[4096];
    std::string workingDirectory = ::getcwd(cwd, sizeof cwd) != nullptr ? cwd : "/";
    // A host directory that the reader's trees would hide (a checkout under the host's /tmp) is
    // carried, so that the program still finds its inputs there.
    if (workingDirectory.compare(0, root_.size() + 1, root_ + "/") != 0) {
        std::string carried = carry(workingDirectory);
        if (!carried.empty()) {
            workingDirectory = carried;
        }
    }
    std::string staging = root_ + kStagingDir;
    if (!placeholder(staging, true)) {
        return fail("cannot make " + staging);
    }
    if (!build(staging)) {
        return false;
    }
    if (::chdir(staging.c_str()) != 0 || ::syscall(SYS_pivot_root, ".", ".") != 0 ||
        ::umount2(".", MNT_DETACH) != 0 || ::chdir("/") != 0) {
        return fail("cannot enter the sealed tree");
    }
    // Else the working directory is where its path leads in the sealed tree (or "/").
    if (::chdir(workingDirectory.c_str()) != 0) {
        ::chdir("/");
    }
    return true;
}

}  // namespace emu
