/*
 * Backs the card with a plain file and its driver value with a one-line text file. init makes
 * both: it checks the options first, then writes the pattern through writeCard, then the value. At
 * run time open hands the path to the shared node helper, and ioctl reads the value file again for
 * each card value request, so a changed file shows at the next request. No state is kept in memory
 * between calls. Failures reach the caller as -1, from ioctl with errno set.
 */
#include "MemoryCard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Faults.h"
#include "Trace.h"

namespace emu {
namespace {

constexpr uint32_t kCardValueRequest = 0x80046B0F;
constexpr unsigned long kDefaultSize = 1024UL * 1024UL;
constexpr unsigned long long kMaxSize = 64ULL << 30;

// Accepts text only when all of it is a number. Signs are refused first because strtoull would
// take "-1" and wrap it to the largest value. Base 0 lets the text choose: "512" and "0x200" give
// the same size. On false, *value may already be overwritten.
bool parseNumber(const std::string& text, int base, unsigned long long* value) {
    if (text.empty() || text[0] == '-' || text[0] == '+') {
        return false;
    }
    // strtoull reports overflow only through errno, which it leaves alone on success, so an old
    // error must be cleared here.
    errno = 0;
    char* end = nullptr;
    *value = std::strtoull(text.c_str(), &end, base);
    return errno == 0 && *end == '\0';
}

// Leaves *value untouched on failure. %x also accepts the "0x" that init writes.
int readCardValue(const EmuRoot& root, uint32_t* value) {
    FILE* file = std::fopen(root.state("card-value").c_str(), "re");
    if (file == nullptr) {
        return -1;
    }
    unsigned int read = 0;
    int fields = std::fscanf(file, "%x", &read);
    std::fclose(file);
    if (fields != 1) {
        return -1;
    }
    *value = read;
    return 0;
}

// Writes the pattern over [from, to) of the card file.
int writePattern(int fd, uint64_t from, uint64_t to) {
    std::vector<unsigned char> chunk(65536);
    for (uint64_t offset = from; offset < to;) {
        size_t count = static_cast<size_t>(std::min<uint64_t>(chunk.size(), to - offset));
        for (size_t i = 0; i < count; ++i) {
            chunk[i] = cardPatternByte(offset + i);
        }
        // A short write counts as a failure, for instance when the disk is full.
        if (::pwrite(fd, chunk.data(), count, static_cast<off_t>(offset)) !=
            static_cast<ssize_t>(count)) {
            return -1;
        }
        offset += count;
    }
    return 0;
}

// A card file of the given size with the pattern in it. A large card keeps the pattern at its
// head and tail only, and the middle a hole, so that a card of many GiB costs little disk.
int writeCard(const std::string& path, uint64_t size) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return -1;
    }
    const uint64_t patterned = 4ULL << 20;
    // The full size is set first, so the part not patterned reads as zeros. Up to 8 MiB everything
    // is patterned; a card of 8 MiB plus 512 bytes has a hole of 512 bytes after its first 4 MiB.
    bool ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    if (size <= 2 * patterned) {
        ok = ok && writePattern(fd, 0, size) == 0;
    } else {
        ok = ok && writePattern(fd, 0, patterned) == 0 &&
             writePattern(fd, size - patterned, size) == 0;
    }
    int closed = ::close(fd);
    return ok && closed == 0 ? 0 : -1;
}

}  // namespace

// The top byte of a multiplicative hash, mixed with the low byte of the 512-byte sector number.
// Offset 0 gives 0x00, offset 1 gives 0x9E, and offset 512 gives 0x6E ^ 0x01 = 0x6F. Only the low
// 32 bits of the offset matter, so the pattern repeats every 4 GiB.
unsigned char cardPatternByte(uint64_t offset) {
    uint32_t x = static_cast<uint32_t>(offset) * 2654435761u;
    return static_cast<unsigned char>((x >> 24) ^ (offset >> 9));
}

int MemoryCard::open(const EmuRoot& root, const std::string& readerPath, int flags, mode_t mode) {
    return openDeviceNode(root, readerPath, flags, mode);
}

int MemoryCard::ioctl(const EmuRoot& root, int fd, uint32_t request, unsigned long arg) {
    if (request != kCardValueRequest) {
        return DeviceModel::ioctl(root, fd, request, arg);
    }
    uint32_t value = 0;
    int result = 0;
    // In both failure cases value is still 0, so the trace shows 0x00000000 and the caller's
    // variable is not written.
    if (Faults::current().has(name(), "value-fail") || readCardValue(root, &value) != 0) {
        result = -EIO;
    } else {
        std::memcpy(reinterpret_cast<void*>(arg), &value, sizeof value);
    }
    if (Trace::enabled(name())) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%08X", value);
        Trace::line(root, name(), "80046B0F", text, result);
    }
    // errno is set after the trace line, so that the file work of tracing cannot overwrite it.
    if (result != 0) {
        errno = -result;
        return -1;
    }
    return 0;
}

int MemoryCard::init(const EmuRoot& root, Options& options) {
    unsigned long long size = kDefaultSize;
    std::string sizeText = options.take("card-size");
    if (!sizeText.empty() &&
        (!parseNumber(sizeText, 0, &size) || size == 0 || size % 512 != 0 || size > kMaxSize)) {
        std::fprintf(stderr,
                     "card: --card-size=%s is no positive multiple of 512 (at most 64 GiB)\n",
                     sizeText.c_str());
        return -1;
    }
    unsigned long long value = std::random_device{}();
    std::string valueText = options.take("card-value");
    if (!valueText.empty()) {
        std::string digits = valueText;
        // "0x1F" becomes "1F", which is 31. A bare "0x" keeps both characters and is refused by
        // parseNumber.
        if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
            digits = digits.substr(2);
        }
        if (!parseNumber(digits, 16, &value) || value > 0xFFFFFFFFULL) {
            std::fprintf(stderr, "card: --card-value=%s is no 32-bit hexadecimal number\n",
                         valueText.c_str());
            return -1;
        }
    }
    std::string directory = root.map("/dev/sdqvcard");
    std::string card = root.map("/dev/sdqvcard/sdqvb1");
    // An existing directory is accepted and writeCard truncates an old file, so init can run again
    // over the same root.
    if ((::mkdir(directory.c_str(), 0755) != 0 && errno != EEXIST) || writeCard(card, size) != 0) {
        std::fprintf(stderr, "card: cannot create %s: %s\n", card.c_str(), std::strerror(errno));
        return -1;
    }
    FILE* file = std::fopen(root.state("card-value").c_str(), "we");
    if (file == nullptr) {
        std::fprintf(stderr, "card: cannot write %s\n", root.state("card-value").c_str());
        return -1;
    }
    std::fprintf(file, "0x%08llX\n", value);
    // The text is buffered until the close, so a full disk may show only in this result.
    return std::fclose(file) == 0 ? 0 : -1;
}

DeviceModel* memoryCardDevice() {
    static MemoryCard device;
    return &device;
}

}  // namespace emu
