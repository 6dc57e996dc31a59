/*
 * Maps rectangles between frame and panel orientation and paints image memory onto the panel
 * picture in the gray levels of an update mode. renderUpdate takes its area in panel coordinates:
 * it clips the area but does not turn it, so rotateRect has to be applied beforehand.
 */
#include "Panel.h"

#include <algorithm>

namespace emu {

Rect rotateRect(int r, int w, int h, const Rect& area) {
    Rect out;
    switch (r & 3) {
        case 0:
            out = area;
            break;
        case 1:
            // The bottom-left corner of area becomes the top-left one: in a 1024 x 600 frame, {10,
            // 20, 100, 50} becomes {530, 10, 50, 100}.
            out = {h - (area.y + area.h), area.x, area.h, area.w};
            break;
        case 2:
            out = {w - (area.x + area.w), h - (area.y + area.h), area.w, area.h};
            break;
        default:
            out = {area.y, w - (area.x + area.w), area.h, area.w};
            break;
    }
    return out;
}

Rect clipRect(const Rect& area, int w, int h) {
    if (area.empty()) {
        return {};
    }
    // Edges are computed in 64 bits, since x + w may exceed an int.
    long long x1 = std::max<long long>(area.x, 0);
    long long y1 = std::max<long long>(area.y, 0);
    long long x2 = std::min<long long>(static_cast<long long>(area.x) + area.w, w);
    long long y2 = std::min<long long>(static_cast<long long>(area.y) + area.h, h);
    if (x2 <= x1 || y2 <= y1) {
        return {};
    }
    return {static_cast<int>(x1), static_cast<int>(y1), static_cast<int>(x2 - x1),
            static_cast<int>(y2 - y1)};
}

int panelLevel(int mode, uint8_t v) {
    switch (mode) {
        case 0:
            return 0xFF;
        case 1:
            return v < 0x80 ? 0x00 : 0xFF;
        case 2:
            // 0x9C gives 9 * 17 = 153; the top step, 15 * 17, reaches exactly 255.
            return (v >> 4) * 17;
        case 3:
            return (v >> 6) * 85;
        default:
            return -1;
    }
}

bool renderUpdate(uint8_t* panel, const uint8_t* image, int mode, const Rect& area) {
    // Must precede the table: panelLevel's -1 would be stored as 255, white.
    if (mode < 0 || mode >= kUpdateModes) {
        return false;
    }
    uint8_t levels[256];
    for (int v = 0; v < 256; ++v) {
        levels[v] = static_cast<uint8_t>(panelLevel(mode, static_cast<uint8_t>(v)));
    }
    Rect clipped = clipRect(area, kPanelWidth, kPanelHeight);
    for (int y = clipped.y; y < clipped.y + clipped.h; ++y) {
        const uint8_t* from = image + static_cast<std::ptrdiff_t>(y) * kPanelWidth;
        uint8_t* to = panel + static_cast<std::ptrdiff_t>(y) * kPanelWidth;
        for (int x = clipped.x; x < clipped.x + clipped.w; ++x) {
            to[x] = levels[from[x]];
        }
    }
    return true;
}

}  // namespace emu
