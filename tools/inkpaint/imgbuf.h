#pragma once

#include <cstddef>

// The frame: 600 rows of 1024 one-byte gray pixels (0x00 black, 0xFF white).
constexpr int kFrameWidth = 1024;
constexpr int kFrameHeight = 600;
constexpr size_t kFrameSize = 614400;  // 0x96000

// The image buffer the pictures are composed in; black at start. Rows of 1024 pixels, or rows
// of 600 pixels for the patterns of an odd rotation.
extern unsigned char imgbuf[kFrameSize];
// Start of the mapped framebuffer memory; its first kFrameSize bytes are the frame.
extern unsigned char* mmapaddr;

// Copies the whole image buffer to the start of the framebuffer memory.
void write_img_to_fb();
void makewhite();
// Fills the buffer with the low byte of value.
void makegray(int value);
// Gray bands rising from black, as many levels as the update mode code shows (1: 2, 2: 16,
// 3: 4); any other code leaves the buffer as it is.
void makepattern(int rotation, int mode);
