// Fuzz target: inkpaint's bitmap loader (load_img_file) on a file written from the input.
//
// Input: i16 x, i16 y (little-endian, where the picture goes), u8 flags, u8 head, then the file
// bytes. flags bit 0: no file name (the white frame); bits 1-3: a run of flags[1-3] x 131072 zero
// bytes inserted after the first `head` file bytes, so that large pictures and raw frames are
// reached with short inputs (the header stays at the start, the rows at the end).
//
// Besides the sanitizers, the buffer is compared with a reference loader written from the
// loader's contract: bottom-up rows of the reported size, clipped to the frame, a file too short
// for its rows leaving the buffer as it was.
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imgbuf.h"
#include "load_img_file.h"

namespace {

const unsigned char kBefore = 0x5A;  // the buffer's contents before each load
const int kUnset = 0x7EEEEEEE;

// The reason goes where the sanitizers report, which stays open under -close_fd_mask.
void fail(const char* what) {
    std::string line = std::string("fuzz_bitmap: ") + what;
    __sanitizer_report_error_summary(line.c_str());
    std::abort();
}

std::string g_path;

void removeFile() {
    if (!g_path.empty()) {
        unlink(g_path.c_str());
    }
}

const std::string& filePath() {
    if (g_path.empty()) {
        const char* dir = std::getenv("TMPDIR");
        std::string pattern =
            std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/fuzz_bitmap.XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        int fd = mkstemp(name.data());
        if (fd < 0) {
            fail("cannot create the picture file");
        }
        close(fd);
        g_path = name.data();
        std::atexit(removeFile);
    }
    return g_path;
}

void writeFile(const uint8_t* head, size_t headSize, size_t gap, const uint8_t* tail,
               size_t tailSize) {
    int fd = open(filePath().c_str(), O_WRONLY | O_TRUNC);
    if (fd < 0 || pwrite(fd, head, headSize, 0) != static_cast<ssize_t>(headSize) ||
        ftruncate(fd, static_cast<off_t>(headSize + gap)) != 0 ||
        pwrite(fd, tail, tailSize, static_cast<off_t>(headSize + gap)) !=
            static_cast<ssize_t>(tailSize)) {
        fail("cannot write the picture file");
    }
    close(fd);
}

int32_t le32(const std::vector<uint8_t>& file, size_t at) {
    return static_cast<int32_t>(
        static_cast<uint32_t>(file[at]) | static_cast<uint32_t>(file[at + 1]) << 8 |
        static_cast<uint32_t>(file[at + 2]) << 16 | static_cast<uint32_t>(file[at + 3]) << 24);
}

// The expected frame and size for a file, from the loader's contract.
void reference(const std::vector<uint8_t>& file, int x, int y, std::vector<uint8_t>& frame,
               int* width, int* height) {
    int64_t w = kFrameWidth, h = kFrameHeight, stride = kFrameWidth;
    if (file.size() >= 26 && file[0] == 'B' && file[1] == 'M' &&
        static_cast<uint32_t>(le32(file, 14)) > 12) {
        w = le32(file, 18);
        h = le32(file, 22);
        stride = (w + 3) / 4 * 4;
    }
    int64_t area = stride * h;
    int64_t shownW = w > kFrameWidth ? kFrameWidth : w;
    int64_t shownH = h > kFrameHeight ? kFrameHeight : h;
    *width = static_cast<int>(shownW);
    *height = static_cast<int>(shownH);
    if (shownW <= 0 || shownH <= 0 || area > static_cast<int64_t>(file.size())) {
        return;
    }
    size_t rows = file.size() - static_cast<size_t>(area);
    int64_t firstCol = x < 0 ? -static_cast<int64_t>(x) : 0;
    int64_t lastCol = shownW < kFrameWidth - static_cast<int64_t>(x)
                          ? shownW
                          : kFrameWidth - static_cast<int64_t>(x);
    for (int64_t i = 0; i < shownH && firstCol < lastCol; ++i) {
        int64_t row = y + i;
        if (row < 0 || row >= kFrameHeight) {
            continue;
        }
        const uint8_t* source = &file[rows + static_cast<size_t>((shownH - 1 - i) * stride)];
        std::memcpy(&frame[static_cast<size_t>(row * kFrameWidth + x + firstCol)],
                    source + firstCol, static_cast<size_t>(lastCol - firstCol));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) {
        return 0;
    }
    int x = static_cast<int16_t>(data[0] | data[1] << 8);
    int y = static_cast<int16_t>(data[2] | data[3] << 8);
    uint8_t flags = data[4];
    size_t head = data[5];
    data += 6;
    size -= 6;
    if (head > size) {
        head = size;
    }
    size_t gap = static_cast<size_t>((flags >> 1) & 7) * 131072;

    std::memset(imgbuf, kBefore, kFrameSize);
    int width = kUnset, height = kUnset;
    if (flags & 1) {
        load_img_file(nullptr, x, y, &width, &height);
        for (size_t i = 0; i < kFrameSize; ++i) {
            if (imgbuf[i] != 0xFF) {
                fail("no file name did not give a white frame");
            }
        }
        if (width != kUnset || height != kUnset) {
            fail("no file name reported a size");
        }
        return 0;
    }

    writeFile(data, head, gap, data + head, size - head);
    load_img_file(filePath().c_str(), x, y, &width, &height);

    std::vector<uint8_t> file(data, data + head);
    file.resize(head + gap, 0);
    file.insert(file.end(), data + head, data + size);
    static std::vector<uint8_t> expected(kFrameSize);
    std::fill(expected.begin(), expected.end(), kBefore);
    int expectedWidth = 0, expectedHeight = 0;
    reference(file, x, y, expected, &expectedWidth, &expectedHeight);

    if (width > kFrameWidth || height > kFrameHeight) {
        fail("reported size larger than the frame");
    }
    if (width != expectedWidth || height != expectedHeight) {
        fail("reported size differs from the header");
    }
    if (std::memcmp(imgbuf, expected.data(), kFrameSize) != 0) {
        fail("frame differs from the picture's rows");
    }
    return 0;
}
