/*
 * Encodes 8-bit gray pixels as a PNG file through libpng. writeGrayPng owns the file and the error
 * text, while encode owns the libpng structures. A libpng error goes through onError, which stores
 * the message and jumps back into encode, so the file is closed on either outcome and removed on
 * failure.
 */
#include "PngWriter.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace emu {

namespace {

struct PngError {
    std::string text;
};

// libpng requires that this handler never returns; the message is copied before the jump.
void onError(png_structp png, png_const_charp message) {
    static_cast<PngError*>(png_get_error_ptr(png))->text = message;
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

// libpng reports errors by longjmp: nothing with a destructor may live in this frame.
bool encode(FILE* file, const uint8_t* pixels, int width, int height, PngError* failure) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, failure, onError, onWarning);
    if (!png) {
        return false;
    }
    png_infop info = png_create_info_struct(png);
    // setjmp yields 0 at first and 1 after onError, so one branch frees the structures for both
    // failures.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        png_write_row(png, pixels + static_cast<size_t>(y) * static_cast<size_t>(width));
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool writeGrayPng(const std::string& path, const uint8_t* pixels, int width, int height,
                  std::string* error) {
    if (width <= 0 || height <= 0) {
        *error = "empty image";
        return false;
    }
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    PngError failure;
    bool encoded = encode(file, pixels, width, height, &failure);
    bool closed = std::fclose(file) == 0;
    // A failed fclose leaves no libpng message, hence the fallback text.
    if (!encoded || !closed) {
        *error = path + ": " + (failure.text.empty() ? std::string("write failed") : failure.text);
        std::remove(path.c_str());
        return false;
    }
    return true;
}

}  // namespace emu
