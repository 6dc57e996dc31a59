#include "load_img_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include <cstring>
#include <string>

#include "imgbuf.h"
#include "test_files.h"

namespace {

using inkpaint_test::makeBitmap;
using inkpaint_test::TempFile;

constexpr unsigned char kFill = 0x5A;

// The headers and palette of a bitmap whose size fields say w x h, without pixel rows.
std::string bitmapHeader(int32_t w, int32_t h) {
    std::string file = makeBitmap(0, 0, nullptr);
    for (int i = 0; i < 4; ++i) {
        file[18 + i] = static_cast<char>((static_cast<uint32_t>(w) >> (8 * i)) & 0xFF);
        file[22 + i] = static_cast<char>((static_cast<uint32_t>(h) >> (8 * i)) & 0xFF);
    }
    return file;
}

std::string padded(std::string file, size_t size) {
    file.resize(size, '\x01');
    return file;
}

// A picture whose pixels tell where they came from.
uint8_t pattern(int x, int y) {
    return static_cast<uint8_t>(x * 3 + y * 5 + 1);
}

class LoadImgFileTest : public ::testing::Test {
  protected:
    void SetUp() override { std::memset(imgbuf, kFill, kFrameSize); }

    void load(const std::string& path, int x = 0, int y = 0) {
        load_img_file(path.c_str(), x, y, &width, &height);
    }
    unsigned char at(int x, int y) const { return imgbuf[y * kFrameWidth + x]; }
    bool untouched() const {
        for (size_t i = 0; i < kFrameSize; ++i) {
            if (imgbuf[i] != kFill) {
                return false;
            }
        }
        return true;
    }
    // Every buffer pixel is the picture's pixel at its place, or kFill outside the picture.
    void expectPicture(int x0, int y0, int w, int h) const {
        for (int y = 0; y < kFrameHeight; ++y) {
            for (int x = 0; x < kFrameWidth; ++x) {
                bool inside = x >= x0 && x < x0 + w && y >= y0 && y < y0 + h;
                unsigned char want = inside ? pattern(x - x0, y - y0) : kFill;
                ASSERT_EQ(at(x, y), want) << "pixel " << x << "," << y;
            }
        }
    }

    int width = -7;
    int height = -7;
};

TEST_F(LoadImgFileTest, PaddedRowsLandBottomUpAtTheGivenPlace) {
    TempFile file(makeBitmap(101, 50, pattern));
    load(file.path(), 30, 40);
    EXPECT_EQ(width, 101);
    EXPECT_EQ(height, 50);
    expectPicture(30, 40, 101, 50);
}

TEST_F(LoadImgFileTest, LargeBitmapShowsLeftColumnsOfItsBottomRows) {
    TempFile file(makeBitmap(2000, 700, pattern));
    load(file.path());
    EXPECT_EQ(width, 1024);
    EXPECT_EQ(height, 600);
    // The bottom 600 of 700 rows: buffer row y is picture row y + 100.
    for (int y = 0; y < kFrameHeight; ++y) {
        for (int x = 0; x < kFrameWidth; ++x) {
            ASSERT_EQ(at(x, y), pattern(x, y + 100)) << "pixel " << x << "," << y;
        }
    }
}

TEST_F(LoadImgFileTest, NegativeOrZeroSizesCopyNothingAndAreReported) {
    struct Case {
        int32_t w, h;
    } cases[] = {{-5, 10}, {10, -5}, {-4, -4}, {0, 20}, {20, 0}};
    for (const Case& c : cases) {
        // A long tail so that the file is not too short for any reading of the sizes.
        TempFile file(bitmapHeader(c.w, c.h) + std::string(4096, '\x11'));
        load(file.path());
        EXPECT_EQ(width, c.w);
        EXPECT_EQ(height, c.h);
        EXPECT_TRUE(untouched()) << c.w << " x " << c.h;
    }
}

TEST_F(LoadImgFileTest, RawFrameFillsTheBufferLastRowOnTop) {
    std::string raw(kFrameSize, '\0');
    for (size_t i = 0; i < kFrameSize; ++i) {
        raw[i] = static_cast<char>(i % 251);
    }
    TempFile file(raw);
    load(file.path(), 0, 0);
    EXPECT_EQ(width, 1024);
    EXPECT_EQ(height, 600);
    EXPECT_EQ(at(0, 599), 0);  // the file's first byte starts the bottom row
    for (int y = 0; y < kFrameHeight; ++y) {
        size_t fileRow = static_cast<size_t>(599 - y) * kFrameWidth;
        ASSERT_EQ(std::memcmp(imgbuf + y * kFrameWidth, raw.data() + fileRow, kFrameWidth), 0)
            << "row " << y;
    }
}

TEST_F(LoadImgFileTest, LongerRawFileUsesItsLastFrameOfBytes) {
    std::string raw = std::string(1000, '\x77') + std::string(kFrameSize, '\x22');
    raw[1000 + 599 * kFrameWidth] = '\x33';  // first byte of the file's last row
    TempFile file(raw);
    load(file.path());
    EXPECT_EQ(at(0, 0), 0x33);
    EXPECT_EQ(at(1, 0), 0x22);
    EXPECT_EQ(at(1023, 599), 0x22);
}

TEST_F(LoadImgFileTest, SmallInformationHeaderMeansRawFrame) {
    // "BM" with a 12-byte header is not read as a bitmap: the last 614400 bytes are the frame.
    std::string file = makeBitmap(16, 16, pattern, 12) + std::string(kFrameSize, '\x44');
    TempFile temp(file);
    load(temp.path());
    EXPECT_EQ(width, 1024);
    EXPECT_EQ(height, 600);
    EXPECT_EQ(at(0, 0), 0x44);
    EXPECT_EQ(at(1023, 599), 0x44);
}

TEST_F(LoadImgFileTest, FilesTooShortForTheirPixelsLeaveTheBuffer) {
    std::string bitmap = makeBitmap(101, 50, pattern);
    struct Case {
        const char* what;
        std::string contents;
    } cases[] = {
        {"raw file one byte short", std::string(kFrameSize - 1, '\x01')},
        {"empty file", std::string()},
        {"only the signature", std::string("BM")},
        {"bitmap header without its pixel rows", bitmap.substr(0, 54)},
        {"bitmap cut after 5 of its 50 rows", bitmap.substr(0, bitmap.size() - 104 * 45)},
        {"bitmap file one byte shorter than its pixel area", padded(bitmapHeader(101, 50), 5199)},
        {"bitmap height beyond the file", bitmapHeader(8, 0x10000000) + std::string(8192, '\x01')},
    };
    for (const Case& c : cases) {
        TempFile file(c.contents);
        load(file.path());
        EXPECT_TRUE(untouched()) << c.what;
    }
}

TEST_F(LoadImgFileTest, PixelAreaAsLongAsTheFileIncludesTheHeaderBytes) {
    // 104 x 50 = 5200 bytes of rows: the whole file, so its first row is the headers.
    std::string file = padded(bitmapHeader(101, 50), 5200);
    file[5200 - 104] = '\x66';  // first byte of the last file row: the picture's top left
    TempFile temp(file);
    load(temp.path());
    EXPECT_EQ(width, 101);
    EXPECT_EQ(height, 50);
    EXPECT_EQ(at(0, 0), 0x66);
    EXPECT_EQ(at(0, 49), 'B');  // the file's first byte starts the bottom row
    EXPECT_EQ(at(1, 49), 'M');
    EXPECT_EQ(at(101, 0), kFill);
}

TEST_F(LoadImgFileTest, HugeHeaderSizesDoNotOverflow) {
    struct Case {
        int32_t w, h;
    } cases[] = {{0x7FFFFFFF, 1}, {1, 0x7FFFFFFF}, {0x7FFFFFFF, 0x7FFFFFFF}};
    for (const Case& c : cases) {
        TempFile file(bitmapHeader(c.w, c.h) + std::string(4096, '\x01'));
        load(file.path());
        EXPECT_TRUE(untouched()) << c.w << " x " << c.h;
        EXPECT_EQ(width, c.w > 1024 ? 1024 : c.w);
        EXPECT_EQ(height, c.h > 600 ? 600 : c.h);
    }
}

TEST_F(LoadImgFileTest, PicturesReachingPastTheFrameAreClipped) {
    struct Case {
        int x, y;
    } cases[] = {{1000, 10}, {10, 580}, {-30, 5},  {5, -20},        {-100, -49},
                 {1024, 0},  {0, 600},  {-101, 0}, {0x7FFFFFF0, 0}, {-0x7FFFFFF0, 0x7FFFFFF0}};
    TempFile file(makeBitmap(101, 50, pattern));
    for (const Case& c : cases) {
        SCOPED_TRACE("at " + std::to_string(c.x) + "," + std::to_string(c.y));
        std::memset(imgbuf, kFill, kFrameSize);
        load(file.path(), c.x, c.y);
        EXPECT_EQ(width, 101);
        EXPECT_EQ(height, 50);
        for (int y = 0; y < kFrameHeight; ++y) {
            for (int x = 0; x < kFrameWidth; ++x) {
                long long px = static_cast<long long>(x) - c.x;
                long long py = static_cast<long long>(y) - c.y;
                bool inside = px >= 0 && px < 101 && py >= 0 && py < 50;
                unsigned char want =
                    inside ? pattern(static_cast<int>(px), static_cast<int>(py)) : kFill;
                ASSERT_EQ(at(x, y), want) << "pixel " << x << "," << y;
            }
        }
    }
}

TEST_F(LoadImgFileTest, NullNameMakesWhiteAndReportsNothing) {
    load_img_file(nullptr, 0, 0, &width, &height);
    EXPECT_EQ(width, -7);
    EXPECT_EQ(height, -7);
    for (size_t i = 0; i < kFrameSize; ++i) {
        ASSERT_EQ(imgbuf[i], 0xFF) << "byte " << i;
    }
}

// A file that cannot be opened is refused with its errno, the buffer left as it was.
TEST_F(LoadImgFileTest, FileThatCannotBeOpenedIsRefused) {
    errno = 0;
    EXPECT_EQ(load_img_file("/nonexistent-dir/none.bmp", 10, 10, &width, &height), kCannotOpen);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_TRUE(untouched());
}

TEST_F(LoadImgFileTest, UnmappableFileLeavesTheBufferAndReportsTheFrame) {
    load(testing::TempDir());  // a directory opens but cannot be mapped
    EXPECT_EQ(width, 1024);
    EXPECT_EQ(height, 600);
    EXPECT_TRUE(untouched());
}

TEST_F(LoadImgFileTest, RowsLongerThanTheReadBufferAreReadOneAtATime) {
    // Rows of over 1 MiB: each read takes one row's visible columns. Of the left 1024 columns
    // the first 7 fall off the frame.
    const int32_t kWide = (1 << 20) + 5;
    TempFile file(makeBitmap(kWide, 3, pattern));
    load(file.path(), -7, 10);
    EXPECT_EQ(width, 1024);
    EXPECT_EQ(height, 3);
    expectPicture(-7, 10, 1024, 3);
}

// Grows the file to size bytes (a hole) and puts tail at its very end.
void extendWithTail(const std::string& path, int64_t size, const std::string& tail) {
    int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0) << std::strerror(errno);
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(),
                       static_cast<off_t>(size) - static_cast<off_t>(tail.size())),
              static_cast<ssize_t>(tail.size()));
    ::close(fd);
}

// Past 4 GiB the size must not wrap at 32 bits: on a 32-bit reader the rows would be taken from
// the file's start. The files are sparse.
TEST_F(LoadImgFileTest, AFileBeyondFourGiBIsReadAtItsTrueEnd) {
    const int64_t kSize = (int64_t{1} << 32) + 8192;
    std::string headerOnly = makeBitmap(0, 0, nullptr);
    std::string frameRows =
        makeBitmap(kFrameWidth, kFrameHeight, pattern).substr(headerOnly.size());
    std::string smallRows = makeBitmap(101, 50, pattern).substr(headerOnly.size());
    {
        SCOPED_TRACE("raw frame");
        TempFile file("");
        extendWithTail(file.path(), kSize, frameRows);
        load(file.path());
        EXPECT_EQ(width, 1024);
        EXPECT_EQ(height, 600);
        expectPicture(0, 0, kFrameWidth, kFrameHeight);
    }
    std::memset(imgbuf, kFill, kFrameSize);
    {
        SCOPED_TRACE("bitmap");
        TempFile file(bitmapHeader(101, 50));
        extendWithTail(file.path(), kSize, smallRows);
        load(file.path(), 30, 40);
        EXPECT_EQ(width, 101);
        EXPECT_EQ(height, 50);
        expectPicture(30, 40, 101, 50);
    }
}

TEST_F(LoadImgFileTest, WhatIsNotARegularFileIsRefusedAndNotRead) {
    TempFile file("");
    std::string dir = file.path().substr(0, file.path().rfind('/'));
    for (const std::string& path : {dir, std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(load_img_file(path.c_str(), 0, 0, &width, &height), kNotRegularFile);
        EXPECT_TRUE(untouched());
    }
    TempFile regular(makeBitmap(4, 4, pattern));
    EXPECT_EQ(load_img_file(regular.path().c_str(), 0, 0, &width, &height), 0);
}

}  // namespace
