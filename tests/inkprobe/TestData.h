#pragma once

// Input files for inkprobe's tests and demo, generated here (never taken from a product):
// command-area and waveform files of any length, and an 800 x 600 8-bit bitmap.

#include <cstdint>
#include <string>

namespace inkprobe_test {

// Pseudo-random bytes of the given length, reproducible from the seed.
std::string randomBytes(size_t length, uint32_t seed);
// A command area and a waveform table: random bytes with no zero run at their end, so that a
// lost tail shows in a comparison.
std::string makeCommandFile(size_t length = 2182, uint32_t seed = 1);
std::string makeLutFile(size_t length = 63354, uint32_t seed = 2);

// The pixel value of the test picture at (x, y): diagonal gray bands with a black frame, so
// that every rotation and the cut of quarter turns are visible.
uint8_t testPixel(int x, int y);
// An 8-bit-per-pixel BMP of 800 x 600 pixels: header, 256-entry gray palette, then the rows
// as they stand in the file (bottom-up, the tool sends them in file order).
std::string makeTestBitmap();

}  // namespace inkprobe_test
