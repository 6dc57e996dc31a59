/*
 * Finds the readers attached now, either from the SCSI-generic nodes in sysfs or from the emulator
 * directories whose port socket accepts a connection. Both searches walk a sorted directory
 * listing, pass each candidate to identifyPort and leave out those it does not accept. runList
 * picks one search by its arguments, then opens each reader in turn to ask for its serial. Nothing
 * is cached: each call looks at the file system again, so a reader may be gone by the time it is
 * opened.
 */
#include "PortWatch.h"

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "EmuPortTransport.h"
#include "FactoryClient.h"
#include "HexText.h"
#include "SgTransport.h"

namespace factory::station {
namespace {

// How long list waits for a reader's answer.
constexpr int kListTimeoutMs = 2000;

std::string pathIn(const std::string& dir, const std::string& name) {
    std::string path = dir;
    path += '/';
    path += name;
    return path;
}

// A directory that cannot be opened gives an empty list, the same as one without entries. Names
// starting with a dot are left out, which also drops "." and "..". The sort is by text, so sg10
// comes before sg2.
std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    DIR* stream = ::opendir(dir.c_str());
    if (stream == nullptr) {
        return names;
    }
    while (dirent* entry = ::readdir(stream)) {
        if (entry->d_name[0] != '.') {
            names.emplace_back(entry->d_name);
        }
    }
    ::closedir(stream);
    std::sort(names.begin(), names.end());
    return names;
}

// The first line of a sysfs attribute, without its trailing blanks.
std::string attribute(const std::string& path) {
    // A file that cannot be read gives an empty string; usbIdsAbove relies on that to tell that a
    // directory has no idVendor.
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\n')) {
        line.pop_back();
    }
    return line;
}

// The USB device above a SCSI device in sysfs: the nearest directory up with idVendor.
std::string usbIdsAbove(const std::string& scsiDevice) {
    char real[PATH_MAX];
    // The sysfs path runs through symbolic links, so it is resolved first: cutting names off the
    // unresolved path would not climb the device tree.
    if (::realpath(scsiDevice.c_str(), real) == nullptr) {
        return "";
    }
    // Each turn cuts the last name: /a/b/c, then /a/b, then /a, then an empty string, which ends
    // the loop. A device with no USB parent thus ends with empty ids.
    for (std::string dir = real; dir.size() > 1; dir.resize(dir.rfind('/'))) {
        const std::string vendor = attribute(dir + "/idVendor");
        if (!vendor.empty()) {
            return vendor + ":" + attribute(dir + "/idProduct");
        }
    }
    return "";
}

bool matches(const AttachedReader& reader, const std::vector<std::string>& match) {
    if (match.empty()) {
        return true;
    }
    // One hit is enough. USB ids must be equal in full, in the same letter case, while the SCSI
    // text only has to contain the match.
    return std::any_of(match.begin(), match.end(), [&](const std::string& m) {
        return (!reader.usbIds.empty() && m == reader.usbIds) ||
               reader.scsi.find(m) != std::string::npos;
    });
}

// Tells a running service from a socket file left behind: the file may exist, but connect succeeds
// only when something listens. The connection is closed again at once.
bool socketAccepts(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path and its closing NUL must both fit: with Linux's 108-byte sun_path, 107 characters
    // are the most. A longer path counts as not accepting.
    if (path.size() >= sizeof(address.sun_path)) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    const bool ok =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return ok;
}

const char kListUsage[] =
    "usage: factoryhost list [--watch-roots DIR] [--match M]...\n"
    "  the readers attached now, one a line: port, USB ids, SCSI vendor and model, serial\n"
    "  (when readable); without --watch-roots the SCSI-generic nodes of this PC\n";

}  // namespace

std::vector<AttachedReader> usbReaders(const std::vector<std::string>& match,
                                       const std::string& sysfs, const std::string& devDir) {
    std::vector<AttachedReader> readers;
    const std::string classDir = sysfs + "/class/scsi_generic";
    for (const std::string& node : entries(classDir)) {
        AttachedReader reader;
        const std::string device = pathIn(pathIn(classDir, node), "device");
        reader.scsi = attribute(pathIn(device, "vendor"));
        reader.scsi += ' ';
        reader.scsi += attribute(pathIn(device, "model"));
        reader.usbIds = usbIdsAbove(device);
        // The match is tested first, so identifyPort is not asked about devices nobody wants. Its
        // answer is empty on success; a node with any other answer is skipped without a message.
        if (!matches(reader, match) ||
            !identifyPort(pathIn(devDir, node), false, reader.port).empty()) {
            continue;
        }
        readers.push_back(reader);
    }
    return readers;
}

std::vector<AttachedReader> emulatedReaders(const std::string& dir) {
    std::vector<AttachedReader> readers;
    for (const std::string& name : entries(dir)) {
        AttachedReader reader;
        const std::string root = pathIn(dir, name);
        // The socket is tried first, so a directory without a listening service is passed over
        // before it is identified.
        if (!socketAccepts(EmuPortTransport::socketPath(root)) ||
            !identifyPort(root, true, reader.port).empty()) {
            continue;
        }
        reader.scsi = "emulated reader";
        readers.push_back(reader);
    }
    return readers;
}

bool attached(const PortSpec& port) {
    if (port.emulated) {
        return socketAccepts(EmuPortTransport::socketPath(port.name));
    }
    // F_OK tests only that the node exists, not that this user may open it.
    return ::access(port.name.c_str(), F_OK) == 0;
}

int runList(const std::vector<std::string>& args) {
    std::string roots;
    std::vector<std::string> match;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--help") {
            std::fputs(kListUsage, stdout);
            return 0;
        }
        // Both options take a value, so either one in last place ends here too, with status 2.
        if ((args[i] != "--watch-roots" && args[i] != "--match") || i + 1 >= args.size()) {
            std::fprintf(stderr, "factoryhost: list: unknown argument %s\n%s", args[i].c_str(),
                         kListUsage);
            return 2;
        }
        if (args[i] == "--watch-roots") {
            roots = args[++i];
        } else {
            match.push_back(args[++i]);
        }
    }
    // With --watch-roots the --match values have no effect, as emulatedReaders takes no filter.
    const std::vector<AttachedReader> readers =
        roots.empty() ? usbReaders(match) : emulatedReaders(roots);
    for (const AttachedReader& reader : readers) {
        std::string serial = "-";
        // A reader another program holds is listed without its serial.
        Reply reply;
        if (reader.port.emulated) {
            EmuPortTransport port(reader.port.name, {kListTimeoutMs, kListTimeoutMs});
            if (port.claim() == 0) {
                reply = FactoryClient(port).getSerial();
            }
        } else {
            SgTransport port(reader.port.name, kListTimeoutMs);
            if (port.open() == 0) {
                reply = FactoryClient(port).getSerial();
            }
        }
        // Any other reply leaves the "-" in place, and the exit status stays 0.
        if (reply.kind == Reply::Payload) {
            serial = printableText(reply.payload);
        }
        std::printf("%s  %s  %s  %s\n", reader.port.name.c_str(),
                    reader.usbIds.empty() ? "-" : reader.usbIds.c_str(), reader.scsi.c_str(),
                    serial.c_str());
    }
    return 0;
}

}  // namespace factory::station
