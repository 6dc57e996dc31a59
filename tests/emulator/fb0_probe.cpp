// Issues framebuffer driver requests on "/dev/fb0" as its arguments say, one per argument, and
// prints one line per request: "NAME RESULT" (with " errno=N" on failure) and what it read.
//   cmd=C  data=D  read  hrdy=T          the bus requests (values in hex)
//   power=N  info  fix  wave=N           0x46F6, 0x4698, 0x4602, 0x46A3
//   send=M,P,R,X,Y,W,H  screen=...  pic=...   0x4701, 0x4702, 0x4700 with a pic_request
//   fill=V  put=OFFSET,V                 write the mapped framebuffer memory
//   ioctl=REQ,ARG                        any request with a value argument (hex)
//   alarm=US                             SIGALRM (which ends the probe) in US microseconds
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Passed by address to the three picture requests, so the field order and widths are part of the
// interface: two 16-bit fields and five 32-bit ones, 24 bytes without padding.
struct PicRequest {
    uint16_t mode;
    uint16_t partial;
    int32_t rotation, x, y, width, height;
};

// Opened once by main and used by each operation, so state kept with the open descriptor carries
// over from one argument to the next.
int fd = -1;
// Null until mapMemory first succeeds; the mapping then stays until the process ends.
uint8_t* memory = nullptr;
size_t memoryLength = 0;

// Splits comma-separated numbers. Empty text gives no values, and a piece that is not a number
// adds a 0 and ends the parse: "1,,2" gives 1 and 0.
std::vector<long> numbers(const char* text, int base) {
    std::vector<long> values;
    while (*text) {
        char* end = nullptr;
        values.push_back(std::strtol(text, &end, base));
        if (end == text) {
            break;
        }
        text = *end == ',' ? end + 1 : end;
    }
    return values;
}

// Reads errno on failure, so nothing that may change it can stand between the failed call and this
// one.
void report(const char* name, int result) {
    if (result < 0) {
        std::printf("%s %d errno=%d\n", name, result, errno);
    } else {
        std::printf("%s %d\n", name, result);
    }
}

// Passes the argument by value; operations that hand over a buffer call ioctl directly with its
// address.
int request(unsigned long code, unsigned long arg) {
    return ioctl(fd, code, arg);
}

bool mapMemory() {
    if (memory) {
        return true;
    }
    unsigned char fix[80] = {};
    if (ioctl(fd, 0x4602, fix) != 0) {
        return false;
    }
    uint32_t length = 0;
    // In fb_fix_screeninfo the memory length follows a 16-byte name and an unsigned long address:
    // 16 + 8 = 24 on a 64-bit build, 16 + 4 = 20 on a 32-bit one.
    std::memcpy(&length, fix + (sizeof(long) == 8 ? 24 : 20), sizeof(length));
    void* addr = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (addr == MAP_FAILED) {
        return false;
    }
    memory = static_cast<uint8_t*>(addr);
    memoryLength = length;
    return true;
}

// Returns whether the name was one of the picture requests, not whether the driver accepted it; a
// refused request is only reported.
bool pictureRequest(const std::string& op, const char* value) {
    static const struct {
        const char* name;
        unsigned long code;
    } kinds[] = {{"send", 0x4701}, {"screen", 0x4702}, {"pic", 0x4700}};
    for (const auto& kind : kinds) {
        if (op == kind.name) {
            std::vector<long> v = numbers(value, 10);
            // Missing fields become 0 and extra ones are dropped, so "send=2,1" sets the mode to
            // 2, partial to 1 and the rest to 0.
            v.resize(7, 0);
            PicRequest rec = {static_cast<uint16_t>(v[0]), static_cast<uint16_t>(v[1]),
                              static_cast<int32_t>(v[2]),  static_cast<int32_t>(v[3]),
                              static_cast<int32_t>(v[4]),  static_cast<int32_t>(v[5]),
                              static_cast<int32_t>(v[6])};
            report(kind.name, ioctl(fd, kind.code, &rec));
            return true;
        }
    }
    return false;
}

// False ends the probe: it means a failed mapping or an unknown name. A request that the driver
// refuses still returns true.
bool run(const std::string& arg) {
    size_t eq = arg.find('=');
    std::string op = arg.substr(0, eq);
    const char* value = eq == std::string::npos ? "" : arg.c_str() + eq + 1;
    std::vector<long> hex = numbers(value, 16);
    // Two values are guaranteed from here on, so the branches may index hex[0] and hex[1] even for
    // an argument without "=".
    hex.resize(2, 0);
    if (op == "cmd") {
        report("cmd", request(0xFE01, hex[0]));
    } else if (op == "data") {
        report("data", request(0xFE02, hex[0]));
    } else if (op == "read") {
        int word = request(0xFE03, 0);
        std::printf("read %04X\n", static_cast<unsigned>(word));
    } else if (op == "hrdy") {
        report("hrdy", request(0xFE04, hex[0]));
    } else if (op == "power") {
        report("power", request(0x46F6, hex[0]));
    } else if (op == "wave") {
        report("wave", request(0x46A3, hex[0]));
    } else if (op == "ioctl") {
        report("ioctl", request(hex[0], hex[1]));
    } else if (op == "alarm") {
        itimerval timer = {};
        // Decimal, unlike the hex values. setitimer takes less than 1000000 microseconds here, 0
        // disarms the timer, and the zero interval makes it fire once.
        timer.it_value.tv_usec = std::strtol(value, nullptr, 10);
        report("alarm", setitimer(ITIMER_REAL, &timer, nullptr));
    } else if (op == "info") {
        unsigned char buf[16] = {};
        report("info", ioctl(fd, 0x4698, buf));
        for (unsigned char b : buf) {
            std::printf("%02X ", b);
        }
        std::printf("\n");
    } else if (op == "fix") {
        if (!mapMemory()) {
            report("fix", -1);
            return false;
        }
        std::printf("fix %zu\n", memoryLength);
    } else if (op == "fill" || op == "put") {
        if (!mapMemory()) {
            return false;
        }
        if (op == "fill") {
            // memset keeps the low byte only: fill=1FF stores FF everywhere.
            std::memset(memory, static_cast<int>(hex[0]), memoryLength);
        } else if (static_cast<size_t>(hex[0]) < memoryLength) {
            // An offset outside the memory is skipped silently; a negative one is skipped too, as
            // the cast makes it huge.
            memory[hex[0]] = static_cast<uint8_t>(hex[1]);
        }
    } else if (!pictureRequest(op, value)) {
        std::fprintf(stderr, "fb0_probe: unknown operation %s\n", arg.c_str());
        return false;
    }
    return true;
}

}  // namespace

// Exit status 2 means the device did not open, 1 that an operation stopped the run, and 0 that all
// arguments were carried out, even if some requests failed.
int main(int argc, char** argv) {
    fd = open("/dev/fb0", O_RDWR);
    if (fd < 0) {
        std::printf("open -1 errno=%d\n", errno);
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        if (!run(argv[i])) {
            return 1;
        }
    }
    return 0;
}
