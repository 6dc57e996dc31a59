// Reaches the reader the way the tools do; each argument pair is one step, its outcome printed.
//   write PATH TEXT | read PATH | stat PATH | mkdir PATH | chdir PATH | system CMD | popen CMD
//   ioctl PATH REQUEST(hex) | echo-port (serve one message on /dev/usbpd, reversed)
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Returns 1 for a negative result, else 0, so that main can add up the failures. Call it before
// anything else changes errno. A command's non-zero wait status is not negative: exit status 1
// prints as "system 256 ok".
int report(const char* step, long result) {
    std::printf("%s %ld %s\n", step, result, result < 0 ? std::strerror(errno) : "ok");
    return result < 0 ? 1 : 0;
}

int writeFile(const char* path, const char* text) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        return report("write", -1);
    }
    ssize_t n = write(fd, text, std::strlen(text));
    close(fd);
    return report("write", n);
}

int readFile(const char* path) {
    FILE* file = std::fopen(path, "r");
    if (file == nullptr) {
        return report("read", -1);
    }
    // One byte is held back and the buffer starts zeroed, so the text is always terminated; at
    // most 255 bytes of a file are shown.
    char buffer[256] = {};
    size_t n = std::fread(buffer, 1, sizeof buffer - 1, file);
    std::fclose(file);
    std::printf("read %zu %s\n", n, buffer);
    return 0;
}

int runPipe(const char* command) {
    FILE* pipe = popen(command, "r");
    if (pipe == nullptr) {
        return report("popen", -1);
    }
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::printf("popen> %s", line);
    }
    return report("pclose", pclose(pipe));
}

int request(const char* path, const char* code) {
    int fd = open(path, O_RDWR);
    if (fd < 0) {
        return report("open", -1);
    }
    int result = ioctl(fd, std::strtoul(code, nullptr, 16), 0);
    // Reported before the close, which could change errno.
    int rc = report("ioctl", result);
    close(fd);
    return rc;
}

int echoPort() {
    int fd = open("/dev/usbpd", O_RDWR);
    if (fd < 0) {
        return report("open", -1);
    }
    std::printf("port open\n");
    // The read below may block, and without the flush a reader of a pipe would not see "port open"
    // until later.
    std::fflush(stdout);
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    // An empty message gets no reply and counts as no failure; only a negative result does.
    if (n <= 0) {
        return report("port read", n);
    }
    std::reverse(buffer, buffer + n);
    return report("port write", write(fd, buffer, static_cast<size_t>(n)));
}

}  // namespace

int main(int argc, char** argv) {
    int failures = 0;
    for (int i = 1; i < argc; ++i) {
        std::string step = argv[i];
        const char* a = i + 1 < argc ? argv[i + 1] : "";
        // This step has no argument, so it must continue before the index moves on.
        if (step == "echo-port") {
            failures += echoPort();
            continue;
        }
        // Now at the step's first argument. The write and ioctl steps move on once more for their
        // second; if it is missing they use an empty text or request 0.
        ++i;
        if (step == "write") {
            failures += writeFile(a, i + 1 < argc ? argv[++i] : "");
        } else if (step == "read") {
            failures += readFile(a);
        } else if (step == "stat") {
            struct stat st = {};
            failures += report("stat", stat(a, &st) == 0 ? st.st_size : -1);
        } else if (step == "mkdir") {
            failures += report("mkdir", mkdir(a, 0777));
        } else if (step == "chdir") {
            // Later steps resolve their relative paths from here.
            failures += report("chdir", chdir(a));
        } else if (step == "system") {
            failures += report("system", system(a));
        } else if (step == "popen") {
            failures += runPipe(a);
        } else if (step == "ioctl") {
            failures += request(a, i + 1 < argc ? argv[++i] : "0");
        } else {
            std::fprintf(stderr, "unknown step %s\n", step.c_str());
            // Ends the run at once; the steps after it are not tried.
            return 2;
        }
        // Keeps this step's output ahead of what a command started by the next step writes to the
        // same stream.
        std::fflush(stdout);
    }
    return failures == 0 ? 0 : 1;
}
