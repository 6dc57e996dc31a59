/*
 * Builds reproducible test input in memory: the two file makers stamp a nonzero last byte on
 * seeded random bytes, and the bitmap is put together from little-endian fields, a palette and
 * testPixel values. Equal arguments give equal bytes, so a test can rebuild what it expects.
 */
#include "TestData.h"

namespace inkprobe_test {

namespace {

void put16(std::string& s, uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8 & 0xFF);
}

void put32(std::string& s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

}  // namespace

std::string randomBytes(size_t length, uint32_t seed) {
    std::string bytes(length, '\0');
    // The shifts below keep a zero state at zero, so a seed that maps to 0 would give all-zero
    // bytes.
    uint32_t x = seed * 2654435761u + 0x9E3779B9u;
    for (char& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<char>(x >> 24);
    }
    return bytes;
}

std::string makeCommandFile(size_t length, uint32_t seed) {
    std::string bytes = randomBytes(length, seed);
    if (!bytes.empty()) {
        bytes.back() = '\x5A';
    }
    return bytes;
}

std::string makeLutFile(size_t length, uint32_t seed) {
    std::string bytes = randomBytes(length, seed);
    if (!bytes.empty()) {
        bytes.back() = '\xA5';
    }
    return bytes;
}

uint8_t testPixel(int x, int y) {
    if (x < 8 || y < 8 || x >= 792 || y >= 592) {
        return 0x00;
    }
    // (100, 60) gives 160 / 50 = 3, then 3 * 17 = 0x33.
    return static_cast<uint8_t>(((x + y) / 50 % 16) * 17);
}

std::string makeTestBitmap() {
    // Pixels start at 14 + 40 + 1024 = 1078; 800 is a multiple of 4, so rows need no padding.
    const uint32_t width = 800, height = 600, palette = 256 * 4, offset = 14 + 40 + palette;
    std::string bmp = "BM";
    put32(bmp, offset + width * height);
    put32(bmp, 0);
    put32(bmp, offset);
    put32(bmp, 40);
    put32(bmp, width);
    put32(bmp, height);
    put16(bmp, 1);
    put16(bmp, 8);
    put32(bmp, 0);
    put32(bmp, width * height);
    put32(bmp, 2835);
    put32(bmp, 2835);
    put32(bmp, 256);
    put32(bmp, 0);
    for (uint32_t i = 0; i < 256; ++i) {
        put32(bmp, i << 16 | i << 8 | i);
    }
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            bmp += static_cast<char>(testPixel(static_cast<int>(x), static_cast<int>(y)));
        }
    }
    return bmp;
}

}  // namespace inkprobe_test
