#pragma once

// Opens "/dev/fb0" for reading and writing; on failure prints "/dev/fb0 open error (errno)"
// and ends the process with status 2.
int fb_open_or_exit();
// Reads the framebuffer memory length (FBIOGET_FSCREENINFO); on failure prints
// "Cannot execute ioctl.", closes fd and ends the process with status 2.
unsigned fb_memory_length_or_exit(int fd);
// Maps length bytes of the framebuffer memory shared into mmapaddr; on failure prints
// "mmap error errno" and returns false.
bool fb_map(int fd, unsigned length);
