/*
 * Turns ROOT/faults into rules that other code asks about, and carries out the simulated power
 * cut. refresh() compares the file with what was last loaded and has parse() build a new Faults
 * when it differs; current() and the lookups then answer from memory. The rules in force and the
 * event counts share one state per process, and a newly read file starts the counts again.
 * cutPower() does not use that state: it works out the process tree from /proc and does not
 * return.
 */
#include "Faults.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <vector>

namespace emu {
namespace {

// Size, inode and modification time identify the file last read; size -1 records that there was
// none.
struct FaultsState {
    Faults faults;
    std::map<std::string, long> counts;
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
        // Counts are cleared only on the first call or when a file has disappeared, so events keep
        // adding up across refreshes while no file exists.
        if (s.size != -1 || !s.loaded) {
            s.counts.clear();
        }
        s.faults = Faults();
        s.loaded = true;
        s.size = -1;
        return;
    }
    if (s.loaded && st.st_size == s.size && st.st_ino == s.inode &&
        st.st_mtim.tv_sec == s.mtime.tv_sec && st.st_mtim.tv_nsec == s.mtime.tv_nsec) {
        return;
    }
    // The assignment replaces the old rules, so a Fault pointer from find() or findAll() on
    // current() must not be kept across a refresh.
    s.faults = parse(readAll(path));
    s.counts.clear();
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
        if (fault.words.empty()) {
            continue;
        }
        const std::string& kind = fault.word(0);
        if (kind == "ioctl" || kind == "result") {
            RequestRule rule;
            rule.device = fault.word(1);
            rule.anyRequest = fault.word(2) == "*";
            // Base 16 takes the number with or without 0x. "*" converts to 0, which goes unused
            // because anyRequest is set.
            rule.request = std::strtoul(fault.word(2).c_str(), nullptr, 16);
            if (kind == "ioctl") {
                rule.outcome.kind = RequestFault::kFail;
                rule.outcome.error = errnoFromName(fault.word(3));
                result.requestRules_.push_back(rule);
            } else {
                // A missing, negative or partly numeric value adds no rule: for "12x" the
                // conversion stops at x, not at the end.
                char* end = nullptr;
                long value = std::strtol(fault.word(3).c_str(), &end, 10);
                // A failure is chosen with an "ioctl" line.
                if (!fault.word(3).empty() && *end == '\0' && value >= 0) {
                    rule.outcome.kind = RequestFault::kResult;
                    rule.outcome.value = value;
                    result.requestRules_.push_back(rule);
                }
            }
        }
        // Request lines are stored here as well, so find() sees them too, even a "result" line
        // whose value was rejected.
        result.faults_.push_back(fault);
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

std::vector<const Fault*> Faults::findAll(const std::string& kind,
                                          const std::string& target) const {
    std::vector<const Fault*> found;
    for (const Fault& fault : faults_) {
        if (fault.word(0) == kind && (fault.word(1) == target || fault.word(1) == "*")) {
            found.push_back(&fault);
        }
    }
    return found;
}

long Faults::count(const std::string& event, long by) {
    // A new event starts from the map's zero, so its first call with by = 1 returns 1.
    return state().counts[event] += by;
}

long Faults::powerCutAt(const std::string& what) const {
    for (const Fault& fault : faults_) {
        if (fault.word(0) == "power" && fault.word(1) == "cut" && fault.word(2) == what) {
            char* end = nullptr;
            long n = std::strtol(fault.word(3).c_str(), &end, 10);
            // A line with a bad number is passed over and the search goes on, so a later valid
            // line still counts.
            if (!fault.word(3).empty() && *end == '\0' && n >= 0) {
                return n;
            }
        }
    }
    return -1;
}

namespace {

// The parent of a process and whether it runs on this reader, from /proc.
pid_t parentOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name stands in parentheses and may itself hold blanks or ')', so reading starts
    // after the last one: "42 (a) b) S 7" gives state S and parent 7.
    size_t close = text.rfind(')');
    if (close == std::string::npos) {
        // A process that has already gone yields 0, which ends the climb in cutPower().
        return 0;
    }
    std::istringstream rest(text.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    return parent;
}

// Whether a process runs on this reader: the root in its environment, or in its arguments (the
// qemu-user process of an ARM program passes the guest's environment with -E).
bool onReader(pid_t pid, const std::string& assignment) {
    for (const char* table : {"/environ", "/cmdline"}) {
        std::ifstream in("/proc/" + std::to_string(pid) + table);
        std::string entry;
        // Both tables separate entries with NUL bytes. Comparing whole entries keeps root /a from
        // matching /ab.
        while (std::getline(in, entry, '\0')) {
            if (entry == assignment) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

void cutPower(const EmuRoot& root) {
    const std::string assignment = std::string(EmuRoot::kVariable) + "=" + root.dir();
    pid_t top = ::getpid();
    // Climbs while the parent belongs to this reader. If process 10 is outside it, 20 is its child
    // on the reader and this process, 30, is a child of 20, top ends as 20.
    for (pid_t up = parentOf(top); up > 1 && onReader(up, assignment); up = parentOf(up)) {
        top = up;
    }
    // Stopping the top process first keeps it from starting more children while /proc is read.
    if (top != ::getpid()) {
        ::kill(top, SIGSTOP);
    }
    // Every descendant of the program, found before any of them dies and is reparented.
    std::map<pid_t, pid_t> parents;
    if (DIR* proc = ::opendir("/proc")) {
        while (const dirent* entry = ::readdir(proc)) {
            pid_t pid = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
            if (pid > 0) {
                parents[pid] = parentOf(pid);
            }
        }
        ::closedir(proc);
    }
    std::vector<pid_t> tree = {top};
    // The vector grows during the loop, so it is walked by index: each child added is visited
    // later for its own children.
    for (size_t i = 0; i < tree.size(); ++i) {
        for (const auto& entry : parents) {
            if (entry.second == tree[i]) {
                tree.push_back(entry.first);
            }
        }
    }
    // This process is left for last, since its death would end the loop with others still running.
    for (pid_t pid : tree) {
        if (pid != ::getpid()) {
            ::kill(pid, SIGKILL);
        }
    }
    ::kill(::getpid(), SIGKILL);
    ::_exit(137);
}

RequestFault Faults::requestFault(const char* device, uint32_t request) const {
    // The first matching line wins, so a line for one request has to stand before a "*" line that
    // also covers it.
    for (const RequestRule& rule : requestRules_) {
        if ((rule.device == device || rule.device == "*") &&
            (rule.anyRequest || rule.request == request)) {
            return rule.outcome;
        }
    }
    return RequestFault();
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
    // Not a listed name: "28" gives 28, while "0", "-5" and "abc" fall through to EIO.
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
