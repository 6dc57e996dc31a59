#pragma once

// Loads a picture file into imgbuf with its top-left corner at x, y and reports the size of the
// picture (at most 1024 x 600) through width and height.
//
// A file that starts with "BM" and an information header longer than 12 bytes is a bitmap of
// one byte per pixel, its rows (padded to 4 bytes, bottom row first) at the very end of the file;
// any other file is a raw frame whose last 614400 bytes are 600 rows of 1024 pixels, bottom row
// first. A null name makes the buffer white.
// Pixels that would land outside the frame are dropped; a file too short for the pixel rows it
// implies leaves the buffer as it was. Sizes and offsets are 64-bit, so a file beyond 4 GiB is
// read at its true end on a 32-bit reader too.
//
// Returns 0; kCannotOpen for a file that cannot be opened (errno tells why); or kNotRegularFile
// for a FIFO, a device, a directory or anything else that is not a regular file: it is opened
// without blocking and not read. In both failures the buffer stays as it was.
int load_img_file(const char* name, int x, int y, int* width, int* height);

constexpr int kNotRegularFile = -1;
constexpr int kCannotOpen = -2;
