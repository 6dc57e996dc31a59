#pragma once

#include <cstdint>
#include <string>

namespace emu {

// Writes an 8-bit gray image (rows of width bytes) as a PNG file. Returns false with a message
// in *error when the file cannot be written.
bool writeGrayPng(const std::string& path, const uint8_t* pixels, int width, int height,
                  std::string* error);

}  // namespace emu
