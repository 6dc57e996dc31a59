#include "imgbuf.h"

#include <algorithm>
#include <cstring>

unsigned char imgbuf[kFrameSize];
unsigned char* mmapaddr = nullptr;

namespace {

struct Bands {
    int width;  // pixels per band along a line
    int step;   // level increase from one band to the next
};

// Bands for a mode code along lines of 1024 (even rotation) or 600 (odd) pixels.
bool pattern_bands(int mode, bool odd, Bands* bands) {
    switch (mode) {
        case 1:
            *bands = odd ? Bands{300, 255} : Bands{512, 255};
            return true;
        case 2:
            *bands = odd ? Bands{38, 17} : Bands{64, 17};
            return true;
        case 3:
            *bands = odd ? Bands{150, 68} : Bands{256, 85};
            return true;
        default:
            return false;
    }
}

}  // namespace

void write_img_to_fb() {
    std::memcpy(mmapaddr, imgbuf, kFrameSize);
}

void makewhite() {
    std::memset(imgbuf, 0xFF, kFrameSize);
}

void makegray(int value) {
    std::memset(imgbuf, value & 0xFF, kFrameSize);
}

void makepattern(int rotation, int mode) {
    bool odd = (rotation & 1) != 0;
    Bands bands;
    if (!pattern_bands(mode, odd, &bands)) {
        return;
    }
    int line = odd ? kFrameHeight : kFrameWidth;
    int lines = static_cast<int>(kFrameSize) / line;
    for (int p = 0; p < line; ++p) {
        imgbuf[p] = static_cast<unsigned char>(bands.step * (p / bands.width));
    }
    // Every line is the first one: copy what is done onto what follows, doubling each time.
    size_t done = static_cast<size_t>(line);
    size_t total = static_cast<size_t>(lines) * static_cast<size_t>(line);
    while (done < total) {
        size_t count = std::min(done, total - done);
        std::memcpy(imgbuf + done, imgbuf, count);
        done += count;
    }
}
