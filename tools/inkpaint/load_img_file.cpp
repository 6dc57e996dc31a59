#include "load_img_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "imgbuf.h"

namespace {

constexpr uint16_t kBitmapSignature = 0x4D42;  // "BM"
constexpr size_t kHeaderEnd = 26;              // header fields read end here

uint32_t le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Reads count bytes at offset. Returns 0, or -1 on an error or at the end of the file.
int read_at(int fd, unsigned char* data, size_t count, int64_t offset) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = pread(fd, data + done, count - done,
                          static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    return 0;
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

PixelArea pixel_area(const unsigned char* file, int64_t fileSize) {
    PixelArea area{kFrameWidth, kFrameHeight, kFrameWidth, static_cast<int64_t>(kFrameSize),
                   kFrameWidth, kFrameHeight};
    if (fileSize < static_cast<int64_t>(kHeaderEnd)) {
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

// Rows are read through a buffer of about this size, as many at a time as fit: a frame of
// 1024-byte rows is one read.
constexpr int64_t kChunkBytes = int64_t{1} << 20;

// Reads the rows bottom-up from the file into imgbuf at x, y, dropping what falls outside the
// frame; rows is the pixel area's file offset. Of each row only the columns that land in the
// frame are used, so a bitmap of any width costs about one frame of memory.
void copy_rows(int fd, int64_t rows, const PixelArea& area, int x, int y) {
    int64_t firstCol = x < 0 ? -static_cast<int64_t>(x) : 0;
    int64_t lastCol = area.width;
    if (static_cast<int64_t>(x) + lastCol > kFrameWidth) {
        lastCol = kFrameWidth - static_cast<int64_t>(x);
    }
    if (firstCol >= lastCol) {
        return;
    }
    int64_t count = lastCol - firstCol;
    int64_t perRead = std::max<int64_t>(1, std::min(kChunkBytes / area.stride, area.height));
    // Plain malloc keeps the tool off the C++ runtime.
    auto* chunk = static_cast<unsigned char*>(
        std::malloc(static_cast<size_t>((perRead - 1) * area.stride + count)));
    if (chunk == nullptr) {
        return;
    }
    // File row r (from the start of the pixel area) is picture row height - 1 - r.
    for (int64_t first = 0; first < area.height; first += perRead) {
        int64_t n = std::min(perRead, area.height - first);
        size_t length = static_cast<size_t>((n - 1) * area.stride + count);
        if (read_at(fd, chunk, length, rows + first * area.stride + firstCol) != 0) {
            break;
        }
        for (int64_t r = first; r < first + n; ++r) {
            int64_t row = static_cast<int64_t>(y) + area.height - 1 - r;
            if (row >= 0 && row < kFrameHeight) {
                std::memcpy(imgbuf + row * kFrameWidth + x + firstCol,
                            chunk + (r - first) * area.stride, static_cast<size_t>(count));
            }
        }
    }
    std::free(chunk);
}

}  // namespace

int load_img_file(const char* name, int x, int y, int* width, int* height) {
    if (name == nullptr) {
        makewhite();
        return 0;
    }
    *width = kFrameWidth;
    *height = kFrameHeight;
    // Without O_NONBLOCK a FIFO would hold the tool in open until a writer comes.
    int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return kCannotOpen;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return 0;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return kNotRegularFile;
    }
    int64_t fileSize = static_cast<int64_t>(st.st_size);
    unsigned char header[kHeaderEnd] = {};
    size_t headerSize =
        fileSize < static_cast<int64_t>(kHeaderEnd) ? static_cast<size_t>(fileSize) : kHeaderEnd;
    if (read_at(fd, header, headerSize, 0) != 0) {
        close(fd);
        return 0;
    }
    PixelArea area = pixel_area(header, fileSize);
    *width = area.reportWidth;
    *height = area.reportHeight;
    // A file shorter than its pixel area is not read at all.
    if (area.width > 0 && area.height > 0 && area.size <= fileSize) {
        copy_rows(fd, fileSize - area.size, area, x, y);
    }
    close(fd);
    return 0;
}
