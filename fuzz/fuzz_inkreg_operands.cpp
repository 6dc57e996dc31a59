// Fuzz target: inkreg's command line (inkreg_run) and its hexadecimal operands
// (parse_hex_operand), on a simulated driver: the target defines open() and ioctl() itself, so
// "/dev/fb0" opens a dummy descriptor whose requests are recorded here.
//
// Input: up to five arguments separated by NUL bytes, each copied to a buffer of its exact size
// as the kernel lays arguments out; argv[argc] is null.
//
// Checks: each operand is accepted exactly when strtoull (base 16, no sign) reads a 32-bit
// number, with that value; the exit status; the bus requests of "r" and "w" (command, register,
// value) and none for an unknown word or a bad operand.
#include <dlfcn.h>
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <sys/ioctl.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bs_access.h"
#include "inkreg_cmd.h"

namespace {

// The reason goes where the sanitizers report, which stays open under -close_fd_mask.
void fail(const char* what) {
    std::string line = std::string("fuzz_inkreg_operands: ") + what;
    __sanitizer_report_error_summary(line.c_str());
    std::abort();
}

void check(bool ok, const char* what) {
    if (!ok) {
        fail(what);
    }
}

struct BusRequest {
    uint32_t request;
    unsigned long arg;
    bool operator==(const BusRequest& other) const {
        return request == other.request && arg == other.arg;
    }
};

// The driver requests of the input being run.
std::vector<BusRequest> g_requests;
int g_dummy_fd = -1;

// The C library's names behind the calls as the headers route them.
#if defined(__USE_TIME_BITS64)
const char kIoctlName[] = "__ioctl_time64";
#else
const char kIoctlName[] = "ioctl";
#endif
#if defined(__USE_FILE_OFFSET64) && __WORDSIZE == 32
const char kOpenName[] = "open64";
#else
const char kOpenName[] = "open";
#endif

using OpenFn = int (*)(const char*, int, ...);
using IoctlFn = int (*)(int, unsigned long, ...);

OpenFn real_open() {
    static OpenFn fn = reinterpret_cast<OpenFn>(dlsym(RTLD_NEXT, kOpenName));
    return fn;
}

IoctlFn real_ioctl() {
    static IoctlFn fn = reinterpret_cast<IoctlFn>(dlsym(RTLD_NEXT, kIoctlName));
    return fn;
}

// The operand as the C library reads hexadecimal text, without the sign strtoull also takes.
bool referenceOperand(const char* text, uint32_t* value) {
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p))) {
        ++p;
    }
    if (*p == '+' || *p == '-') {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    unsigned long long number = std::strtoull(p, &end, 16);
    if (end == p || errno == ERANGE || number > 0xFFFFFFFFull) {
        return false;
    }
    *value = static_cast<uint32_t>(number);
    return true;
}

void checkOperand(const char* text) {
    uint32_t value = 0xDEADBEEF, expected = 0;
    bool accepted = parse_hex_operand(text, &value) == 0;
    bool expectedAccepted = referenceOperand(text, &expected);
    check(accepted == expectedAccepted, "operand accepted differently from %x");
    check(!accepted || value == expected, "operand read as another value");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::vector<char>> texts;
    texts.push_back({'i', 'n', 'k', 'r', 'e', 'g', '\0'});
    size_t start = 0;
    for (size_t i = 0; i <= size && texts.size() < 6; ++i) {
        if (i == size || data[i] == 0) {
            texts.emplace_back(data + start, data + i);
            texts.back().push_back('\0');
            start = i + 1;
        }
    }
    std::vector<char*> argv;
    for (auto& text : texts) {
        argv.push_back(text.data());
    }
    int argc = static_cast<int>(argv.size());
    argv.push_back(nullptr);

    for (int i = 1; i < argc; ++i) {
        checkOperand(argv[i]);
    }

    g_requests.clear();
    int status = inkreg_run(argc, argv.data());
    const std::vector<BusRequest>& requests = g_requests;

    const char* word = argc > 1 ? argv[1] : "";
    uint32_t reg = 0, value = 0;
    bool isRead = std::strcmp(word, "r") == 0, isWrite = std::strcmp(word, "w") == 0;
    if (isRead && argc > 2 && referenceOperand(argv[2], &reg)) {
        check(status == 0, "read not completed");
        std::vector<BusRequest> expected = {
            {FB_REQ_COMMAND, 0x0010}, {FB_REQ_WRITE_DATA, reg}, {FB_REQ_READ_DATA, 0}};
        check(requests == expected, "read sent other bus requests");
    } else if (isWrite && argc > 3 && referenceOperand(argv[2], &reg) &&
               referenceOperand(argv[3], &value)) {
        check(status == 0, "write not completed");
        std::vector<BusRequest> expected = {
            {FB_REQ_COMMAND, 0x0011}, {FB_REQ_WRITE_DATA, reg}, {FB_REQ_WRITE_DATA, value}};
        check(requests == expected, "write sent other bus requests");
    } else if (std::strcmp(word, "d") == 0) {
        check(status == 0 && !requests.empty(), "dump not completed");
    } else {
        check(status != 0, "incomplete or unknown command reported success");
        check(requests.empty(), "incomplete or unknown command reached the controller");
    }
    return 0;
}

// "/dev/fb0" is a descriptor of /dev/null kept for the whole run; anything else is really opened.
extern "C" int open(const char* path, int flags, ...) {
    unsigned mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, unsigned);
        va_end(args);
    }
    if (std::strcmp(path, "/dev/fb0") == 0) {
        if (g_dummy_fd < 0) {
            g_dummy_fd = real_open()("/dev/null", O_RDWR | O_CLOEXEC);
        }
        return g_dummy_fd;
    }
    return real_open()(path, flags, mode);
}

// Requests on the dummy descriptor are recorded; a data read gives 0x1234.
extern "C" int ioctl(int descriptor, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    unsigned long arg = va_arg(args, unsigned long);
    va_end(args);
    if (descriptor < 0 || descriptor != g_dummy_fd) {
        return real_ioctl()(descriptor, request, arg);
    }
    g_requests.push_back({static_cast<uint32_t>(request), arg});
    return request == FB_REQ_READ_DATA ? 0x1234 : 0;
}
