#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "TempDir.h"

namespace inkpaint_test {

// Gray level of picture pixel (x, y), y counted from the top row.
using PixelFn = std::function<uint8_t(int x, int y)>;

// An 8-bit bitmap file with a 256-entry gray palette: file header, 40-byte information header,
// palette, then the rows bottom-up, each padded to 4 bytes. infoSize is the information-header
// size field; the pixel rows are written for the given size only when both are positive.
std::string makeBitmap(int32_t width, int32_t height, const PixelFn& pixel, uint32_t infoSize = 40);

// A file of the given bytes in a temporary directory that lives as long as the object.
class TempFile {
  public:
    explicit TempFile(const std::string& contents);
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }

  private:
    TempDir dir_{"inkpaint-test"};
    std::string path_;
};

}  // namespace inkpaint_test
