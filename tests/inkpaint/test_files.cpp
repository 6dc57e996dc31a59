/*
 * Builds bitmap files in memory and puts bytes on disk for tests that need a path. makeBitmap
 * starts from zeroed headers and palette, patches single fields through put16 and put32, appends
 * the rows and fills in the file size last.
 */
#include "test_files.h"

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <fstream>

namespace inkpaint_test {

namespace {

void put16(std::string& s, size_t at, uint16_t v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>(v >> 8);
}

void put32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
}

}  // namespace

std::string makeBitmap(int32_t width, int32_t height, const PixelFn& pixel, uint32_t infoSize) {
    const size_t headers = 14 + 40;
    const size_t palette = 256 * 4;
    std::string file(headers + palette, '\0');
    file[0] = 'B';
    file[1] = 'M';
    // Offset of the first pixel row: 54 + 1024 = 1078.
    put32(file, 10, static_cast<uint32_t>(headers + palette));
    put32(file, 14, infoSize);
    put32(file, 18, static_cast<uint32_t>(width));
    put32(file, 22, static_cast<uint32_t>(height));
    put16(file, 26, 1);  // planes
    put16(file, 28, 8);  // bits per pixel
    for (int i = 0; i < 256; ++i) {
        for (int c = 0; c < 3; ++c) {
            // The three colour bytes get the same level, which makes entry i gray; the fourth byte
            // stays 0.
            file[headers + 4 * i + c] = static_cast<char>(i);
        }
    }
    if (width > 0 && height > 0) {
        // Rounds up to a multiple of 4: width 5 gives 8, width 8 stays 8.
        size_t stride = (static_cast<size_t>(width) + 3) / 4 * 4;
        for (int32_t row = height - 1; row >= 0; --row) {
            std::string line(stride, '\0');
            for (int32_t x = 0; x < width; ++x) {
                line[x] = static_cast<char>(pixel(x, row));
            }
            file += line;
        }
    }
    put32(file, 2, static_cast<uint32_t>(file.size()));
    return file;
}

// dir_ must be declared before path_ in the class, because members are initialised in that order
// and path_ is made from dir_.
TempFile::TempFile(const std::string& contents) : path_(dir_.file("picture.bmp")) {
    writeFile(path_, contents);
}

}  // namespace inkpaint_test
