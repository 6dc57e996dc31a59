/*
 * Draws rectangles and checks the whole frame pixel by pixel against simple geometric predicates.
 * The fixture points the global mmapaddr at a frame in the middle of a larger buffer, so a write
 * that misses the frame lands in guard bytes and is noticed. For each listed rectangle the picture
 * is reset, the shape drawn, and the frame and guards compared; imgbuf must keep its fill, since
 * drawing goes straight to the framebuffer.
 */
#include "drawrect.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imgbuf.h"

namespace {

// The old picture, the guards and the fill of imgbuf have values of their own, different from the
// levels drawn below, so a stray write stands out.
constexpr unsigned char kOld = 0x11;
constexpr unsigned char kGuard = 0xA5;
// Four rows of 1024 pixels, so clipping that is wrong by up to four rows above or below still hits
// a guard.
constexpr size_t kGuardSize = 4096;

// Framebuffer memory of exactly one frame with guard bytes on both sides.
class DrawRectTest : public ::testing::Test {
  protected:
    void SetUp() override {
        memory.assign(kGuardSize + kFrameSize + kGuardSize, kGuard);
        std::memset(memory.data() + kGuardSize, kOld, kFrameSize);
        mmapaddr = memory.data() + kGuardSize;
        std::memset(imgbuf, 0x77, kFrameSize);
    }
    // The memory goes away with the fixture, so the global pointer must not outlive it.
    void TearDown() override { mmapaddr = nullptr; }

    unsigned char at(int x, int y) const { return mmapaddr[y * kFrameWidth + x]; }
    void expectGuardsIntact() const {
        for (size_t i = 0; i < kGuardSize; ++i) {
            ASSERT_EQ(memory[i], kGuard) << "written " << (kGuardSize - i) << " bytes before";
            ASSERT_EQ(memory[kGuardSize + kFrameSize + i], kGuard) << "written past the frame";
        }
    }
    void expectImgbufUntouched() const {
        for (size_t i = 0; i < kFrameSize; ++i) {
            ASSERT_EQ(imgbuf[i], 0x77) << "imgbuf byte " << i;
        }
    }
    // Every frame pixel is level where inside(x, y), else the old picture.
    template <typename Inside>
    void expectFrame(unsigned char level, Inside inside) const {
        for (int y = 0; y < kFrameHeight; ++y) {
            for (int x = 0; x < kFrameWidth; ++x) {
                // ASSERT leaves this helper at the first wrong pixel, which avoids a flood of
                // messages, but the calling test goes on.
                ASSERT_EQ(at(x, y), inside(x, y) ? level : kOld) << "pixel " << x << "," << y;
            }
        }
    }

    std::vector<unsigned char> memory;
};

struct Rect {
    int x, y, w, h;
};

bool onOutline(const Rect& r, long long x, long long y) {
    // Computed in 64 bits because 0x7FFFFFF0 + 0x7FFFFFFF does not fit an int. For {5, 5, 1, 10}
    // right is 5 and bottom is 14, so both vertical edges fall on column 5.
    long long right = static_cast<long long>(r.x) + r.w - 1;
    long long bottom = static_cast<long long>(r.y) + r.h - 1;
    bool inColumns = x >= r.x && x <= right;
    bool inRows = y >= r.y && y <= bottom;
    return (inColumns && (y == r.y || y == bottom)) || (inRows && (x == r.x || x == right));
}

bool inFill(const Rect& r, long long x, long long y) {
    return x >= r.x && x < static_cast<long long>(r.x) + r.w && y >= r.y &&
           y < static_cast<long long>(r.y) + r.h;
}

const Rect kRects[] = {
    {10, 20, 100, 50},                                 // inside
    {0, 0, 1024, 600},                                 // the whole frame
    {5, 5, 1, 10},                                     // one column: left and right edge coincide
    {5, 5, 10, 1},                                     // one row
    {1000, 590, 100, 50},                              // past the right and bottom edges
    {-20, -10, 60, 40},                                // starting left of and above the frame
    {-5, 100, 2000, 3},                                // wider than the frame on both sides
    {1024, 600, 5, 5},                                 // just outside
    {0x7FFFFFF0, 0x7FFFFFF0, 0x7FFFFFFF, 0x7FFFFFFF},  // coordinates near the int limit
};

TEST_F(DrawRectTest, OutlineIsDrawnAndClippedToTheFrame) {
    for (const Rect& r : kRects) {
        SCOPED_TRACE(std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.w) +
                     "x" + std::to_string(r.h));
        // Called again by hand to restore the old picture; otherwise the previous rectangle would
        // still be in the frame.
        SetUp();
        drawrect(2, r.x, r.y, r.w, r.h, 0xF0);
        expectFrame(0xF0, [&](int x, int y) { return onOutline(r, x, y); });
        expectGuardsIntact();
    }
    expectImgbufUntouched();
}

TEST_F(DrawRectTest, FilledRectangleIsDrawnAndClippedToTheFrame) {
    for (const Rect& r : kRects) {
        SCOPED_TRACE(std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.w) +
                     "x" + std::to_string(r.h));
        SetUp();
        drawfillrect(2, r.x, r.y, r.w, r.h, 0x30);
        expectFrame(0x30, [&](int x, int y) { return inFill(r, x, y); });
        expectGuardsIntact();
    }
    expectImgbufUntouched();
}

TEST_F(DrawRectTest, OneColumnOutlineAndLowByteOfTheLevel) {
    // Height 4 from row 3 covers rows 3 to 6, and of the level 0x1F0 the low byte 0xF0 is stored.
    // The four checks after the loop look at the neighbours on each side.
    drawrect(0, 7, 3, 1, 4, 0x1F0);
    for (int y = 3; y < 7; ++y) {
        EXPECT_EQ(at(7, y), 0xF0) << "row " << y;
    }
    EXPECT_EQ(at(6, 4), kOld);
    EXPECT_EQ(at(8, 4), kOld);
    EXPECT_EQ(at(7, 2), kOld);
    EXPECT_EQ(at(7, 7), kOld);
}

TEST_F(DrawRectTest, EmptySizesDrawNoFill) {
    for (Rect r : {Rect{10, 10, 0, 5}, Rect{10, 10, 5, 0}, Rect{10, 10, -3, 5}}) {
        drawfillrect(2, r.x, r.y, r.w, r.h, 0x00);
    }
    // The predicate is false everywhere, so the whole frame must still hold the old picture.
    expectFrame(0x00, [](int, int) { return false; });
}

}  // namespace
