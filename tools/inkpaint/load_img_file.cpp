#include "load_img_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "imgbuf.h"

namespace {

constexpr uint16_t kBitmapSignature = 0x4D42;  // "BM"
constexpr size_t kHeaderEnd = 26;              // header fields read end here

uint32_t le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Where the pixel rows are and how many of them to take.
struct PixelArea {
    int64_t width;   // pixels per row to copy
    int64_t height;  // rows to copy
    int64_t stride;  // bytes per row in the file
    int64_t size;    // bytes of the whole pixel area (stride x header height)
    int reportWidth;
    int reportHeight;
};

PixelArea pixel_area(const unsigned char* file, size_t fileSize) {
    PixelArea area{kFrameWidth, kFrameHeight, kFrameWidth, static_cast<int64_t>(kFrameSize),
                   kFrameWidth, kFrameHeight};
    if (fileSize < kHeaderEnd) {
        return area;
    }
    uint16_t signature = static_cast<uint16_t>(file[0] | file[1] << 8);
    if (signature != kBitmapSignature || le32(file + 14) <= 12) {
        return area;
    }
    int32_t w = static_cast<int32_t>(le32(file + 18));
    int32_t h = static_cast<int32_t>(le32(file + 22));
    area.stride = (static_cast<int64_t>(w) + 3) / 4 * 4;
    area.size = area.stride * h;
    area.width = w > kFrameWidth ? kFrameWidth : w;
    area.height = h > kFrameHeight ? kFrameHeight : h;
    area.reportWidth = static_cast<int>(area.width);
    area.reportHeight = static_cast<int>(area.height);
    return area;
}

// Copies the rows bottom-up into imgbuf at x, y, dropping what falls outside the frame.
void copy_rows(const unsigned char* rows, const PixelArea& area, int x, int y) {
    int64_t firstCol = x < 0 ? -static_cast<int64_t>(x) : 0;
    int64_t lastCol = area.width;
    if (static_cast<int64_t>(x) + lastCol > kFrameWidth) {
        lastCol = kFrameWidth - static_cast<int64_t>(x);
    }
    if (firstCol >= lastCol) {
        return;
    }
    for (int64_t i = 0; i < area.height; ++i) {
        int64_t row = static_cast<int64_t>(y) + i;
        if (row < 0 || row >= kFrameHeight) {
            continue;
        }
        const unsigned char* src = rows + (area.height - 1 - i) * area.stride;
        int64_t dst = row * kFrameWidth + x;
        for (int64_t j = firstCol; j < lastCol; ++j) {
            imgbuf[dst + j] = src[j];
        }
    }
}

}  // namespace

void load_img_file(const char* name, int x, int y, int* width, int* height) {
    if (name == nullptr) {
        makewhite();
        return;
    }
    *width = kFrameWidth;
    *height = kFrameHeight;
    int fd = open(name, O_RDONLY);
    if (fd < 0) {
        makegray(0x00);
        return;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return;
    }
    size_t fileSize = static_cast<size_t>(st.st_size);
    void* map = mmap(nullptr, fileSize, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) {
        close(fd);
        return;
    }
    const unsigned char* file = static_cast<const unsigned char*>(map);
    PixelArea area = pixel_area(file, fileSize);
    *width = area.reportWidth;
    *height = area.reportHeight;
    // A file shorter than its pixel area is not read at all.
    if (area.width > 0 && area.height > 0 && area.size <= static_cast<int64_t>(fileSize)) {
        copy_rows(file + fileSize - area.size, area, x, y);
    }
    munmap(map, fileSize);
    close(fd);
}
