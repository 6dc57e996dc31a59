#pragma once

#include <cstdint>

namespace emu {

// The emulated e-paper panel: 1024 x 600 pixels, landscape, one 8-bit gray level per pixel
// (0x00 black, 0xFF white), row after row. The controller's image memory has the same layout.
//
// Frames reach the panel turned by a rotation code r (0 to 3): r quarter turns clockwise.
// A frame of the drawing tool is 1024 x 600 for even rotations and 600 x 1024 (rows of 600)
// for odd ones, so every rotation fills the whole panel. The controller's host image window
// (image loads through the host memory port) is 800 x 600 at the panel's top-left corner;
// its host images are 800 x 600 (even) or 600 x 800 (odd), and columns 800 to 1023 keep
// what they showed before.
//
// An update shows the image memory in the levels of its mode:
//   mode 0 (clear)   the area turns white, whatever the image holds
//   mode 1 (DU)      2 levels: below 0x80 black, else white
//   mode 2 (GC16)    16 levels: the top 4 bits of the pixel, times 17
//   mode 3 (GL4)     4 levels: the top 2 bits of the pixel, times 85
// No other mode exists in the panel's waveform.
constexpr int kPanelWidth = 1024;
constexpr int kPanelHeight = 600;
constexpr int kPanelBytes = kPanelWidth * kPanelHeight;
constexpr int kHostWindowWidth = 800;
constexpr int kHostWindowHeight = 600;
constexpr int kUpdateModes = 4;

// State file of the panel picture under ROOT/.emu.
constexpr const char* kPanelFileName = "panel.gray";

struct Rect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    bool empty() const { return w <= 0 || h <= 0; }
};

// Size of a frame of width w and height h after rotation r.
inline int rotatedWidth(int r, int w, int h) {
    return (r & 1) ? h : w;
}
inline int rotatedHeight(int r, int w, int h) {
    return (r & 1) ? w : h;
}

// Where pixel (x, y) of a frame of w x h lands after turning it r quarter turns clockwise.
inline void rotatePoint(int r, int w, int h, int x, int y, int* outX, int* outY) {
    switch (r & 3) {
        case 0:
            *outX = x;
            *outY = y;
            break;
        case 1:
            *outX = h - 1 - y;
            *outY = x;
            break;
        case 2:
            *outX = w - 1 - x;
            *outY = h - 1 - y;
            break;
        default:
            *outX = y;
            *outY = w - 1 - x;
            break;
    }
}

// The rectangle that area takes in a frame of w x h after rotation r.
Rect rotateRect(int r, int w, int h, const Rect& area);
// area limited to a frame of w x h (possibly empty).
Rect clipRect(const Rect& area, int w, int h);

// The level the panel shows for pixel value v in update mode, or -1 for a mode that does not exist.
int panelLevel(int mode, uint8_t v);
// Renders area of image onto panel (both kPanelWidth x kPanelHeight) in mode; area is clipped.
// Returns false, changing nothing, for a mode that does not exist.
bool renderUpdate(uint8_t* panel, const uint8_t* image, int mode, const Rect& area);

}  // namespace emu
