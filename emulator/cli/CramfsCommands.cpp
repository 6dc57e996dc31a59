// The emulator's stand-ins for "/bin/mount -t cramfs DEVICE DIR" and "/bin/umount DIR".
// A mount extracts the cramfs image on the partition into DIR with fsck.cramfs; an unmount
// empties DIR again. What is mounted where is kept in ROOT/.emu/mounts, one line a mount:
//   DIR<TAB>DEVICE<TAB>HIDDEN
// (reader paths; HIDDEN is the directory under ROOT/.emu that holds what DIR held before the
// mount, or "-"). Only paths inside ROOT are touched; the host's mount never runs.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Commands.h"
#include "EmuRoot.h"
#include "MtdPartitions.h"

namespace emu {
namespace {

// mount(8) and umount(8) exit with 32 when the mount itself fails, 1 on bad usage.
constexpr int kMountFailure = 32;
constexpr int kUsage = 1;

struct Place {
    std::string given;   // as on the command line
    std::string reader;  // canonical reader path ("/opt1/keys")
    std::string host;    // file under the root
};

struct MountEntry {
    std::string dir;
    std::string device;
    std::string hidden;
};

std::string canonical(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return "";
    }
    std::string result = resolved;
    std::free(resolved);
    return result;
}

bool insideRoot(const std::string& path, const std::string& root) {
    return path.compare(0, root.size(), root) == 0 &&
           (path.size() == root.size() || path[root.size()] == '/');
}

// A reader path or a path already under the root; false when it leads outside the root or does
// not exist.
bool locate(const std::string& root, const std::string& given, Place& place) {
    place.given = given;
    std::string host;
    // A relative path is taken from the caller's working directory, as for mount(8).
    const bool readerPath = !insideRoot(given, root) && !given.empty() && given[0] == '/';
    host = readerPath ? root + given : given;
    place.host = canonical(host);
    if (place.host.empty() || !insideRoot(place.host, root)) {
        return false;
    }
    place.reader = place.host.size() == root.size() ? "/" : place.host.substr(root.size());
    return place.reader.find_first_of("\t\n") == std::string::npos;
}

std::vector<MountEntry> readMounts(const EmuRoot& root) {
    std::vector<MountEntry> entries;
    std::ifstream in(root.state("mounts"));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        MountEntry entry;
        if (std::getline(fields, entry.dir, '\t') && std::getline(fields, entry.device, '\t') &&
            std::getline(fields, entry.hidden)) {
            entries.push_back(entry);
        }
    }
    return entries;
}

bool writeMounts(const EmuRoot& root, const std::vector<MountEntry>& entries) {
    const std::string path = root.state("mounts");
    const std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        for (const MountEntry& entry : entries) {
            out << entry.dir << '\t' << entry.device << '\t' << entry.hidden << '\n';
        }
        out.close();
        if (!out) {
            return false;
        }
    }
    return ::rename(temporary.c_str(), path.c_str()) == 0;
}

std::vector<std::string> entriesOf(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* entry = ::readdir(d)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                names.push_back(entry->d_name);
            }
        }
        ::closedir(d);
    }
    return names;
}

bool moveEntries(const std::string& from, const std::string& to) {
    for (const std::string& name : entriesOf(from)) {
        std::string source = from;
        source.append("/").append(name);
        std::string target = to;
        target.append("/").append(name);
        if (::rename(source.c_str(), target.c_str()) != 0) {
            return false;
        }
    }
    return true;
}

bool emptyDirectory(const std::string& dir) {
    for (const std::string& name : entriesOf(dir)) {
        std::string entry = dir;
        entry.append("/").append(name);
        if (!removeTree(entry)) {
            return false;
        }
    }
    return true;
}

std::string makeScratch(const EmuRoot& root, const char* prefix) {
    std::string pattern = root.state(std::string(prefix) + ".XXXXXX");
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    return ::mkdtemp(name.data()) != nullptr ? std::string(name.data()) : std::string();
}

// The first size bytes of the partition: the image without the rest of the partition, which
// fsck.cramfs would otherwise report as a file extending past the file system.
bool copyImage(const std::string& device, const std::string& image, uint32_t size) {
    std::ifstream in(device, std::ios::binary);
    std::vector<char> bytes(size);
    if (!in.read(bytes.data(), static_cast<std::streamsize>(size))) {
        return false;
    }
    std::ofstream out(image, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(size));
    out.close();
    return static_cast<bool>(out);
}

// Extracts the cramfs image of the device into tree; false when it holds no valid cramfs.
bool extractCramfs(const std::string& device, const std::string& scratch, const std::string& tree) {
    const uint32_t size = cramfsImageSize(device);
    const std::string image = scratch + "/image";
    const std::string fsck = findHostProgram("fsck.cramfs");
    if (size == 0 || fsck.empty() || !copyImage(device, image, size)) {
        return false;
    }
    return runHostProgram({fsck, "--extract=" + tree, image}, scratch + "/fsck.log") == 0;
}

int mountFailed(const Place& dir, const std::string& why) {
    std::fprintf(stderr, "mount: %s: %s\n", dir.given.c_str(), why.c_str());
    return kMountFailure;
}

int wrongFsType(const Place& dir, const Place& device) {
    return mountFailed(dir, "wrong fs type, bad option, bad superblock on " + device.given +
                                ", missing codepage or helper program, or other error.");
}

// Moves what the directory held out of sight, as a mount covers it; "-" when it was empty.
bool hideContents(const EmuRoot& root, const std::string& dir, std::string& hidden) {
    hidden = "-";
    if (entriesOf(dir).empty()) {
        return true;
    }
    std::string stash = makeScratch(root, "mount-hidden");
    if (stash.empty() || !moveEntries(dir, stash)) {
        return false;
    }
    hidden = stash.substr(root.dir().size());
    return true;
}

int mountCramfs(const EmuRoot& root, const Place& device, const Place& dir) {
    for (const MountEntry& entry : readMounts(root)) {
        if (entry.dir == dir.reader) {
            return mountFailed(dir, device.given + " already mounted on " + dir.given + ".");
        }
    }
    const std::string scratch = makeScratch(root, "mount");
    if (scratch.empty()) {
        return mountFailed(dir, "cannot create a work directory");
    }
    const std::string tree = scratch + "/tree";
    if (!extractCramfs(device.host, scratch, tree)) {
        removeTree(scratch);
        return wrongFsType(dir, device);
    }
    MountEntry entry{dir.reader, device.reader, "-"};
    if (!hideContents(root, dir.host, entry.hidden) || !moveEntries(tree, dir.host)) {
        removeTree(scratch);
        return mountFailed(dir, "cannot fill the mount point");
    }
    removeTree(scratch);
    std::vector<MountEntry> entries = readMounts(root);
    entries.push_back(entry);
    if (!writeMounts(root, entries)) {
        return mountFailed(dir, "cannot record the mount");
    }
    return 0;
}

}  // namespace

int mountCommand(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "mount: bad usage (reader-emu mount ROOT TYPE DEVICE DIR)\n");
        return kUsage;
    }
    const std::string rootDir = canonical(argv[0]);
    if (rootDir.empty()) {
        std::fprintf(stderr, "mount: no emulated reader at %s\n", argv[0]);
        return kMountFailure;
    }
    const EmuRoot root(rootDir);
    const std::string type = argv[1];
    Place device;
    Place dir;
    dir.given = argv[3];
    if (!locate(rootDir, argv[3], dir)) {
        return mountFailed(dir, "mount point does not exist.");
    }
    struct stat st = {};
    if (::stat(dir.host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return mountFailed(dir, "mount point is not a directory.");
    }
    if (type != "cramfs") {
        return mountFailed(dir, "unknown filesystem type '" + type + "'.");
    }
    device.given = argv[2];
    if (!locate(rootDir, argv[2], device)) {
        return mountFailed(dir, "special device " + device.given + " does not exist.");
    }
    return mountCramfs(root, device, dir);
}

int umountCommand(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "umount: bad usage (reader-emu umount ROOT DIR)\n");
        return kUsage;
    }
    const std::string rootDir = canonical(argv[0]);
    if (rootDir.empty()) {
        std::fprintf(stderr, "umount: no emulated reader at %s\n", argv[0]);
        return kMountFailure;
    }
    const EmuRoot root(rootDir);
    Place target;
    const bool found = locate(rootDir, argv[1], target);
    std::vector<MountEntry> entries = readMounts(root);
    for (size_t i = 0; found && i < entries.size(); ++i) {
        // umount(8) takes the mount point or the mounted device.
        if (entries[i].dir != target.reader && entries[i].device != target.reader) {
            continue;
        }
        const std::string dirHost = root.map(entries[i].dir);
        if (!emptyDirectory(dirHost) ||
            (entries[i].hidden != "-" && !moveEntries(root.map(entries[i].hidden), dirHost))) {
            std::fprintf(stderr, "umount: %s: cannot empty the mount point\n", argv[1]);
            return kMountFailure;
        }
        if (entries[i].hidden != "-") {
            ::rmdir(root.map(entries[i].hidden).c_str());
        }
        entries.erase(entries.begin() + static_cast<long>(i));
        if (!writeMounts(root, entries)) {
            std::fprintf(stderr, "umount: %s: cannot record the unmount\n", argv[1]);
            return kMountFailure;
        }
        return 0;
    }
    std::fprintf(stderr, "umount: %s: not mounted.\n", argv[1]);
    return kMountFailure;
}

int rebootCommand(int argc, char** argv) {
    const std::string rootDir = argc == 1 ? canonical(argv[0]) : "";
    struct stat st = {};
    if (rootDir.empty() || ::stat((rootDir + "/.emu").c_str(), &st) != 0) {
        std::fprintf(stderr, "usage: reader-emu reboot ROOT (an emulated reader)\n");
        return 2;
    }
    const EmuRoot root(rootDir);
    std::vector<MountEntry> entries = readMounts(root);
    // The last mount first, as the kernel unmounts at shutdown.
    while (!entries.empty()) {
        const MountEntry& entry = entries.back();
        const std::string dirHost = root.map(entry.dir);
        if (!emptyDirectory(dirHost) ||
            (entry.hidden != "-" && !moveEntries(root.map(entry.hidden), dirHost))) {
            std::fprintf(stderr, "reboot: cannot unmount %s\n", entry.dir.c_str());
            return 1;
        }
        if (entry.hidden != "-") {
            ::rmdir(root.map(entry.hidden).c_str());
        }
        entries.pop_back();
    }
    // The reader's /tmp is RAM.
    if (!writeMounts(root, entries) || !emptyDirectory(root.map("/tmp"))) {
        std::fprintf(stderr, "reboot: cannot empty /tmp\n");
        return 1;
    }
    return 0;
}

}  // namespace emu
