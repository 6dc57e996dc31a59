/*
 * Draws outlines and filled rectangles by storing single bytes in the mapped framebuffer, so
 * mmapaddr must already point to a mapping of the whole frame. Both shapes are built from runs
 * that are clipped to the frame before their pixels are written.
 */
#include "drawrect.h"

#include <cstdint>

#include "imgbuf.h"

namespace {

bool in_frame(int64_t x, int64_t y) {
    return x >= 0 && x < kFrameWidth && y >= 0 && y < kFrameHeight;
}

void put_pixel(int64_t x, int64_t y, unsigned char level) {
    if (in_frame(x, y)) {
        mmapaddr[y * kFrameWidth + x] = level;
    }
}

// Columns x0 to x1 - 1 of row y.
void hline(int64_t x0, int64_t x1, int64_t y, unsigned char level) {
    // Clipping both ends bounds the loop at 1024 steps however wide the request; x0 = -5 and x1 =
    // 3 draw columns 0 to 2.
    for (int64_t x = x0 < 0 ? 0 : x0; x < x1 && x < kFrameWidth; ++x) {
        put_pixel(x, y, level);
    }
}

// Rows y0 to y1 - 1 of column x.
void vline(int64_t x, int64_t y0, int64_t y1, unsigned char level) {
    for (int64_t y = y0 < 0 ? 0 : y0; y < y1 && y < kFrameHeight; ++y) {
        put_pixel(x, y, level);
    }
}

}  // namespace

void drawrect(int rotation, int x, int y, int w, int h, int value) {
    (void)rotation;
    unsigned char level = static_cast<unsigned char>(value & 0xFF);
    // Widened before adding, since x + w could overflow an int.
    int64_t right = static_cast<int64_t>(x) + w;
    int64_t bottom = static_cast<int64_t>(y) + h;
    hline(x, right, y, level);
    // bottom is one past the last row: y = 10 and h = 5 give 15, so the edge is row 14.
    hline(x, right, bottom - 1, level);
    vline(x, y, bottom, level);
    vline(right - 1, y, bottom, level);
}

void drawfillrect(int rotation, int x, int y, int w, int h, int value) {
    (void)rotation;
    unsigned char level = static_cast<unsigned char>(value & 0xFF);
    int64_t right = static_cast<int64_t>(x) + w;
    int64_t bottom = static_cast<int64_t>(y) + h;
    for (int64_t row = y < 0 ? 0 : y; row < bottom && row < kFrameHeight; ++row) {
        hline(x, right, row, level);
    }
}
