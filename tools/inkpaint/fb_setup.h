#pragma once

#include <cstddef>

// Exit status when "/dev/fb0" cannot be opened or its memory length cannot be read.
constexpr int kFbSetupFailed = 2;
// Exit status when the framebuffer memory is too small or cannot be mapped.
constexpr int kFbMapFailed = 1;

// Opens "/dev/fb0" for reading and writing, reads its memory length (FBIOGET_FSCREENINFO) and
// maps that memory shared into mmapaddr. Returns 0 with the descriptor in *fd, or the exit
// status after its message: kFbSetupFailed for "/dev/fb0 open error (errno)" and "Cannot
// execute ioctl." (the descriptor closed), kFbMapFailed for a memory shorter than minimum
// bytes (closed) and for "mmap error errno".
int fb_open_and_map(int* fd, size_t minimum);
