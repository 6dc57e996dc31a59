#pragma once

#include <cstddef>
#include <cstdint>

// The driver's update request record, passed by address (24 bytes, little-endian on the reader).
struct pic_request {
    uint16_t mode;     // driver update-mode code: 0 clear, 1 B/W, 2 16 gray, 3 4 gray
    uint16_t partial;  // 0 the whole frame, 1 a rectangle
    int32_t rotation;  // 0 to 3 for 0, 90, 180, 270 degrees
    int32_t x;
    int32_t y;
    int32_t width;   // for an odd rotation the caller's height
    int32_t height;  // for an odd rotation the caller's width
};

static_assert(sizeof(pic_request) == 24, "pic_request is 24 bytes");
static_assert(offsetof(pic_request, mode) == 0, "mode at 0");
static_assert(offsetof(pic_request, partial) == 2, "partial at 2");
static_assert(offsetof(pic_request, rotation) == 4, "rotation at 4");
static_assert(offsetof(pic_request, x) == 8, "x at 8");
static_assert(offsetof(pic_request, y) == 12, "y at 12");
static_assert(offsetof(pic_request, width) == 16, "width at 16");
static_assert(offsetof(pic_request, height) == 20, "height at 20");
