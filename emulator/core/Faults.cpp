#include "Faults.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace emu {
namespace {

struct FaultsState {
    Faults faults;
    bool loaded = false;
    struct timespec mtime = {};
    off_t size = -1;
    ino_t inode = 0;
};

FaultsState& state() {
    static FaultsState* s = new FaultsState;  // never destroyed, see allDevices()
    return *s;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

const std::string& Fault::word(size_t i) const {
    static const std::string none;
    return i < words.size() ? words[i] : none;
}

const Faults& Faults::current() {
    return state().faults;
}

void Faults::refresh(const EmuRoot& root) {
    if (root.empty()) {
        return;
    }
    FaultsState& s = state();
    std::string path = root.dir() + "/faults";
    struct stat st = {};
    if (::stat(path.c_str(), &st) != 0) {
        s.faults = Faults();
        s.loaded = true;
        s.size = -1;
        return;
    }
    if (s.loaded && st.st_size == s.size && st.st_ino == s.inode &&
        st.st_mtim.tv_sec == s.mtime.tv_sec && st.st_mtim.tv_nsec == s.mtime.tv_nsec) {
        return;
    }
    s.faults = parse(readAll(path));
    s.loaded = true;
    s.size = st.st_size;
    s.inode = st.st_ino;
    s.mtime = st.st_mtim;
}

Faults Faults::parse(const std::string& text) {
    Faults result;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        size_t hash = line.find('#');
        if (hash != std::string::npos) {
            line.erase(hash);
        }
        std::istringstream words(line);
        Fault fault;
        std::string word;
        while (words >> word) {
            fault.words.push_back(word);
        }
        if (!fault.words.empty()) {
            result.faults_.push_back(fault);
        }
    }
    return result;
}

const Fault* Faults::find(const std::string& kind, const std::string& target) const {
    for (const Fault& fault : faults_) {
        if (fault.word(0) == kind && (fault.word(1) == target || fault.word(1) == "*")) {
            return &fault;
        }
    }
    return nullptr;
}

RequestFault Faults::requestFault(const std::string& device, uint32_t request) const {
    RequestFault outcome;
    for (const Fault& fault : faults_) {
        const std::string& kind = fault.word(0);
        if ((kind != "ioctl" && kind != "result") ||
            (fault.word(1) != device && fault.word(1) != "*")) {
            continue;
        }
        const std::string& which = fault.word(2);
        if (which != "*" && std::strtoul(which.c_str(), nullptr, 16) != request) {
            continue;
        }
        if (kind == "ioctl") {
            outcome.kind = RequestFault::kFail;
            outcome.error = errnoFromName(fault.word(3));
            return outcome;
        }
        char* end = nullptr;
        long value = std::strtol(fault.word(3).c_str(), &end, 10);
        if (fault.word(3).empty() || *end != '\0' || value < 0) {
            continue;  // a failure is chosen with an "ioctl" line
        }
        outcome.kind = RequestFault::kResult;
        outcome.value = value;
        return outcome;
    }
    return outcome;
}

namespace {

const struct {
    const char* name;
    int value;
} kErrnoNames[] = {
    {"EIO", EIO},       {"ENOENT", ENOENT}, {"EACCES", EACCES}, {"EPERM", EPERM},
    {"ENOSPC", ENOSPC}, {"EINVAL", EINVAL}, {"EBUSY", EBUSY},   {"ENODEV", ENODEV},
    {"ENXIO", ENXIO},   {"ENOTTY", ENOTTY}, {"EAGAIN", EAGAIN}, {"ETIMEDOUT", ETIMEDOUT},
    {"EROFS", EROFS},   {"ENOMEM", ENOMEM}, {"EFAULT", EFAULT}, {"EINTR", EINTR}};

}  // namespace

int errnoFromName(const std::string& name) {
    for (const auto& entry : kErrnoNames) {
        if (name == entry.name) {
            return entry.value;
        }
    }
    char* end = nullptr;
    long value = std::strtol(name.c_str(), &end, 10);
    if (!name.empty() && end != nullptr && *end == '\0' && value > 0) {
        return static_cast<int>(value);
    }
    return EIO;
}

std::string errnoName(int error) {
    for (const auto& entry : kErrnoNames) {
        if (error == entry.value) {
            return entry.name;
        }
    }
    return std::to_string(error);
}

}  // namespace emu
