// A deliberately wrong client of the framebuffer driver: each mode makes one mistake that the
// emulator must expose, and prints what the client believes.
//   skip-spi-poll    reads the flash identification without waiting for the SPI busy bit
//   skip-hrdy-wait   writes a register right after a display update, without waiting for HRDY
//   power-nonzero    takes any non-zero result of the power request for a failure
//   info-negative    takes only a negative result of the screen information request for one
//   ignore-failure   writes register 0x0204 and never looks at the results
//   wide-value       writes 0x10039 (above 16 bits) to register 0x0204
//   extra-word       sends a register write with one data word too many
//   extra-words      sends a register write with 2000 data words too many, then a child made
//                    by fork sends one more
//   map-long         maps a page more than the memory
//   map-past         maps a page at an offset past the memory
//   write-past       writes 4 bytes across the end of the memory, then 4 at its end
//   open-trunc       opens the node with O_TRUNC as if it were a file
//   sized-info       asks for the screen information with the _IOR form of the request
#include <fcntl.h>
#include <linux/fb.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr unsigned long kCommand = 0xFE01;
constexpr unsigned long kWriteData = 0xFE02;
constexpr unsigned long kReadData = 0xFE03;
constexpr unsigned long kWaitHrdy = 0xFE04;
constexpr unsigned long kPower = 0x46F6;
constexpr unsigned long kPowerOn = 1;

int fb = -1;

int request(unsigned long code, unsigned long arg) {
    return ioctl(fb, code, arg);
}

void writereg(unsigned long reg, unsigned long value) {
    request(kCommand, 0x0011);
    request(kWriteData, reg);
    request(kWriteData, value);
}

unsigned readreg(unsigned long reg) {
    request(kCommand, 0x0010);
    request(kWriteData, reg);
    return static_cast<unsigned>(request(kReadData, 0)) & 0xFFFF;
}

int skipSpiPoll() {
    writereg(0x0204, 0x0039);
    writereg(0x0208, 0x0001);
    writereg(0x0202, 0x0100 | 0x9F);
    unsigned id[3];
    for (unsigned& byte : id) {
        writereg(0x0202, 0x0000);
        byte = readreg(0x0200) & 0xFF;
    }
    writereg(0x0208, 0x0000);
    std::printf("id %02X %02X %02X\n", id[0], id[1], id[2]);
    return 0;
}

int skipHrdyWait() {
    request(kCommand, 0x0033);
    request(kWriteData, 0x0200);
    writereg(0x0204, 0x0011);
    request(kWaitHrdy, 100);
    std::printf("reg 0204 = %04X\n", readreg(0x0204));
    return 0;
}

int powerNonzero() {
    if (request(kPower, kPowerOn) != 0) {
        std::printf("power on failed\n");
        return 1;
    }
    std::printf("power on\n");
    return 0;
}

int infoNegative() {
    fb_fix_screeninfo info;
    std::memset(&info, 0, sizeof info);
    if (ioctl(fb, FBIOGET_FSCREENINFO, &info) < 0) {
        std::printf("no screen information\n");
        return 1;
    }
    std::printf("memory %u\n", info.smem_len);
    return 0;
}

int ignoreFailure() {
    writereg(0x0204, 0x0011);
    std::printf("written\n");
    return 0;
}

int wideValue() {
    writereg(0x0204, 0x10039);
    std::printf("reg 0204 = %04X\n", readreg(0x0204));
    return 0;
}

int extraWord() {
    request(kCommand, 0x0011);
    request(kWriteData, 0x0204);
    request(kWriteData, 0x0039);
    request(kWriteData, 0x0001);
    std::printf("reg 0204 = %04X\n", readreg(0x0204));
    return 0;
}

int extraWords() {
    request(kCommand, 0x0011);
    request(kWriteData, 0x0204);
    request(kWriteData, 0x0039);
    for (int i = 0; i < 2000; ++i) {
        request(kWriteData, 0x0001);
    }
    pid_t child = fork();
    if (child == 0) {
        request(kWriteData, 0x0002);
        _exit(0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) {
        std::perror("fork");
        return 1;
    }
    std::printf("reg 0204 = %04X\n", readreg(0x0204));
    return 0;
}

constexpr size_t kPage = 4096;

size_t memoryLength() {
    fb_fix_screeninfo info = {};
    return ioctl(fb, FBIOGET_FSCREENINFO, &info) == 0 ? info.smem_len : 0;
}

long fileLength() {
    struct stat st = {};
    return fstat(fb, &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

int mapAt(size_t length, off_t offset) {
    void* map = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fb, offset);
    std::printf("map %s\n", map == MAP_FAILED ? std::strerror(errno) : "ok");
    return 0;
}

int mapLong() {
    return mapAt(memoryLength() + kPage, 0);
}

int mapPast() {
    return mapAt(kPage, static_cast<off_t>(memoryLength()));
}

int writePast() {
    const size_t length = memoryLength();
    lseek(fb, static_cast<off_t>(length - 2), SEEK_SET);
    ssize_t across = write(fb, "abcd", 4);
    ssize_t atEnd = write(fb, "efgh", 4);
    int error = errno;
    std::printf("write %zd, then %zd %s; length %ld of %zu\n", across, atEnd,
                atEnd < 0 ? std::strerror(error) : "", fileLength(), length);
    return 0;
}

int openTrunc() {
    const size_t length = memoryLength();
    int again = open("/dev/fb0", O_RDWR | O_TRUNC);
    std::printf("open %s; length %ld of %zu\n", again < 0 ? std::strerror(errno) : "ok",
                fileLength(), length);
    return 0;
}

int sizedInfo() {
    unsigned char record[80] = {};
    int result = ioctl(fb, 0x80444602, record);
    std::printf("info %d %s\n", result, result < 0 ? std::strerror(errno) : "");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    static const struct {
        const char* name;
        int (*run)();
    } modes[] = {{"skip-spi-poll", skipSpiPoll},
                 {"skip-hrdy-wait", skipHrdyWait},
                 {"power-nonzero", powerNonzero},
                 {"info-negative", infoNegative},
                 {"ignore-failure", ignoreFailure},
                 {"wide-value", wideValue},
                 {"extra-word", extraWord},
                 {"extra-words", extraWords},
                 {"map-long", mapLong},
                 {"map-past", mapPast},
                 {"write-past", writePast},
                 {"open-trunc", openTrunc},
                 {"sized-info", sizedInfo}};
    if (argc != 2) {
        std::fprintf(stderr, "usage: wrong_client MODE\n");
        return 2;
    }
    fb = open("/dev/fb0", O_RDWR);
    if (fb < 0) {
        std::perror("/dev/fb0");
        return 2;
    }
    for (const auto& mode : modes) {
        if (std::strcmp(argv[1], mode.name) == 0) {
            return mode.run();
        }
    }
    std::fprintf(stderr, "wrong_client: unknown mode %s\n", argv[1]);
    return 2;
}
