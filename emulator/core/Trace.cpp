/*
 * Formats trace lines and appends them to the trace file in a root's directory. line() folds a
 * result and its errno name into one word, protocolError() counts against a per-process limit, and
 * both end in writeLine(), which opens the file on first use and leads with the pid. line() does
 * not consult enabled(), so that choice is the caller's. The cached pid and the error count are
 * process-wide, and a fork handler clears them in the child.
 */
#include "Trace.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Faults.h"

namespace emu {
namespace {

const std::string& tracedDevices() {
    static const std::string* devices = [] {
        const char* value = std::getenv("READER_EMU_TRACE");
        return new std::string(value != nullptr ? value : "");
    }();
    return *devices;
}

// This process's pid, asked once rather than for every line (the USB relay thread traces too),
// and the protocol errors it traced. A child made by fork starts again.
std::atomic<pid_t> tracedPid{0};
long protocolErrorsTraced = 0;

void forgetProcessTrace() {
    // Zero makes thisPid() ask the kernel again, so the child's lines carry its own pid.
    tracedPid.store(0, std::memory_order_relaxed);
    protocolErrorsTraced = 0;
}

void handleFork() {
    static const bool handled = pthread_atfork(nullptr, nullptr, forgetProcessTrace) == 0;
    (void)handled;
}

pid_t thisPid() {
    handleFork();
    pid_t pid = tracedPid.load(std::memory_order_relaxed);
    if (pid == 0) {
        pid = ::getpid();
        tracedPid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

int traceDescriptor(const EmuRoot& root) {
    // A child made by fork keeps the descriptor; O_APPEND keeps both writers' lines whole.
    static int fd = -1;
    // The first root to trace settles the file for the whole process. A failed open leaves -1, so
    // the next line tries again.
    if (fd < 0) {
        std::string path = root.dir() + "/trace";
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }
    return fd;
}

void writeLine(const EmuRoot& root, const char* device, const char* request, const char* arg,
               const char* result) {
    int saved = errno;
    int fd = traceDescriptor(root);
    if (fd >= 0) {
        char text[256];
        int n = std::snprintf(text, sizeof text, "%d %s %s %s %s\n", static_cast<int>(thisPid()),
                              device, request, arg, result);
        if (n > 0) {
            // snprintf returns the length it wanted: for 300 the buffer holds 255 characters and a
            // NUL, so 255 are written.
            size_t size =
                static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1;
            ssize_t written = ::write(fd, text, size);
            (void)written;
        }
    }
    errno = saved;
}

}  // namespace

bool Trace::enabled(const char* device) {
    const std::string& devices = tracedDevices();
    if (devices.empty()) {
        return false;
    }
    if (devices == "all") {
        return true;
    }
    size_t length = std::strlen(device);
    size_t pos = 0;
    while (pos <= devices.size()) {
        size_t comma = devices.find(',', pos);
        size_t end = comma == std::string::npos ? devices.size() : comma;
        // Whole names match: in "fb0,rtc" the name "rtc" is found at pos 4, while "fb" has length
        // 2 against 3 and is passed over.
        if (end - pos == length && devices.compare(pos, length, device) == 0) {
            return true;
        }
        if (comma == std::string::npos) {
            break;
        }
        pos = comma + 1;
    }
    return false;
}

void Trace::line(const EmuRoot& root, const char* device, const char* request, const char* arg,
                 long result, int error) {
    char resultText[48];
    if (error != 0) {
        std::snprintf(resultText, sizeof resultText, "%ld:%s", result, errnoName(error).c_str());
    } else {
        std::snprintf(resultText, sizeof resultText, "%ld", result);
    }
    writeLine(root, device, request, arg, resultText);
}

void Trace::protocolError(const EmuRoot& root, const char* device, const char* request,
                          const char* arg, const char* what) {
    handleFork();
    if (protocolErrorsTraced > kProtocolErrorLines) {
        return;
    }
    // Counts 0 to 999 write their own line, 1000 writes the closing line and becomes 1001, and
    // from then on the check above returns.
    if (protocolErrorsTraced++ == kProtocolErrorLines) {
        writeLine(root, "protocol-error", device, "- -", "more-not-traced");
        return;
    }
    std::string text = std::string(device) + " " + request;
    writeLine(root, "protocol-error", text.c_str(), arg, what);
}

}  // namespace emu
