/*
 * Checks the fills, test patterns and framebuffer copy that work on the global imgbuf. The buffer
 * starts out filled with 0x5A, so bytes a function leaves alone can be told from written ones. A
 * pattern is verified by reducing its first line to runs of equal pixels, comparing these with the
 * expected bands, and then comparing the remaining lines with the first. For the copy, mmapaddr is
 * pointed at a buffer of the test for the duration of the call.
 */
#include "imgbuf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A run of equal pixels along a pattern line.
struct LevelRun {
    int length;
    int level;
    bool operator==(const LevelRun& o) const { return length == o.length && level == o.level; }
};

// Lets GoogleTest print differing runs as, for example, {38 x 17} instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const LevelRun& r) {
    return os << "{" << r.length << " x " << r.level << "}";
}

std::vector<LevelRun> runsOf(const unsigned char* line, int length) {
    std::vector<LevelRun> runs;
    for (int p = 0; p < length; ++p) {
        // A change of level opens a run of length 0, which the increment below brings to 1. The
        // pixels 0, 0, 255 give {2 x 0} and {1 x 255}.
        if (runs.empty() || runs.back().level != line[p]) {
            runs.push_back({0, line[p]});
        }
        ++runs.back().length;
    }
    return runs;
}

// count bands of the given width with levels 0, step, 2 x step, ...; the last one lastWidth wide.
std::vector<LevelRun> bands(int count, int width, int step, int lastWidth) {
    std::vector<LevelRun> runs;
    for (int i = 0; i < count; ++i) {
        // With 16 bands of width 38, step 17 and last width 30, fifteen bands take 570 pixels and
        // the last fills up to 600, with level 15 x 17 = 255.
        runs.push_back({i == count - 1 ? lastWidth : width, i * step});
    }
    return runs;
}

class ImgbufTest : public ::testing::Test {
  protected:
    void SetUp() override { std::memset(imgbuf, 0x5A, kFrameSize); }
};

TEST_F(ImgbufTest, GrayKeepsTheLowByteOfItsValue) {
    struct Case {
        int value;
        unsigned char expected;
    } cases[] = {{240, 0xF0}, {256, 0x00}, {0, 0x00}, {255, 0xFF}, {-1, 0xFF}, {0x1234, 0x34}};
    for (const Case& c : cases) {
        makegray(c.value);
        for (size_t i = 0; i < kFrameSize; ++i) {
            ASSERT_EQ(imgbuf[i], c.expected) << "value " << c.value << " at byte " << i;
        }
    }
}

TEST_F(ImgbufTest, WhiteFillsTheWholeBuffer) {
    makewhite();
    for (size_t i = 0; i < kFrameSize; ++i) {
        ASSERT_EQ(imgbuf[i], 0xFF) << "at byte " << i;
    }
}

TEST_F(ImgbufTest, PatternBandsForEachModeAndRotationKind) {
    // Even rotations have lines of 1024 pixels, odd ones lines of 600. Mode 3 steps by 85 up to
    // 255 on the long lines, but by 68 on the short ones, where the last band is 204 and not
    // white.
    struct Case {
        int mode;
        int rotation;
        int lineLength;
        std::vector<LevelRun> expected;
    } cases[] = {
        {1, 0, 1024, bands(2, 512, 255, 512)}, {1, 3, 600, bands(2, 300, 255, 300)},
        {2, 2, 1024, bands(16, 64, 17, 64)},   {2, 1, 600, bands(16, 38, 17, 30)},
        {3, 0, 1024, bands(4, 256, 85, 256)},  {3, 1, 600, bands(4, 150, 68, 150)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " rotation " + std::to_string(c.rotation));
        std::memset(imgbuf, 0x5A, kFrameSize);
        makepattern(c.rotation, c.mode);
        EXPECT_EQ(runsOf(imgbuf, c.lineLength), c.expected);
        // The frame holds 600 lines of 1024 pixels or 1024 lines of 600, so the comparison covers
        // the buffer to its end.
        int lines = static_cast<int>(kFrameSize) / c.lineLength;
        for (int l = 1; l < lines; ++l) {
            ASSERT_EQ(std::memcmp(imgbuf + l * c.lineLength, imgbuf, c.lineLength), 0)
                << "line " << l << " differs from line 0";
        }
    }
}

TEST_F(ImgbufTest, SixteenLevelOddRotationEndsWithThirtyPixelsOfWhite) {
    makepattern(1, 2);
    for (int line = 0; line < 1024; ++line) {
        for (int p = 570; p < 600; ++p) {
            ASSERT_EQ(imgbuf[line * 600 + p], 255) << "line " << line << " position " << p;
        }
        // Position 569 is the last pixel of the fifteenth band, whose level is 14 x 17 = 238.
        ASSERT_EQ(imgbuf[line * 600 + 569], 238) << "line " << line;
    }
}

TEST_F(ImgbufTest, PatternWithClearOrUnknownModeLeavesTheBuffer) {
    // The patterns are modes 1 to 3; these values lie outside, and both kinds of rotation are
    // tried with them.
    for (int mode : {0, 4, -1, 16}) {
        for (int rotation : {0, 1}) {
            makepattern(rotation, mode);
            for (size_t i = 0; i < kFrameSize; ++i) {
                ASSERT_EQ(imgbuf[i], 0x5A) << "mode " << mode << " at byte " << i;
            }
        }
    }
}

TEST_F(ImgbufTest, WriteToFramebufferCopiesTheFrameOnly) {
    std::vector<unsigned char> fb(kFrameSize + 64, 0xEE);
    for (size_t i = 0; i < kFrameSize; ++i) {
        // The low byte of i * 7 differs between neighbouring bytes, so a copy shifted by a few
        // bytes would not compare equal.
        imgbuf[i] = static_cast<unsigned char>(i * 7);
    }
    mmapaddr = fb.data();
    write_img_to_fb();
    // Cleared before the checks, so the global does not keep pointing into the local buffer.
    mmapaddr = nullptr;
    EXPECT_EQ(std::memcmp(fb.data(), imgbuf, kFrameSize), 0);
    for (size_t i = kFrameSize; i < fb.size(); ++i) {
        ASSERT_EQ(fb[i], 0xEE) << "byte " << i << " past the frame";
    }
}

}  // namespace
