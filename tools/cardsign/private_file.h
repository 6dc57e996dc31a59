#pragma once

#include <cstddef>

// Creates a file that holds key material: whatever is at the path (a leftover file or a link) is
// removed first, and the file is created new with read and write permission for the owner only,
// failing if anything appears at the path in between. Returns a descriptor open for writing, or
// -1.
int create_private_file(const char* path);

// Writes all count bytes. Returns 0, or -1 on an error or a short write.
int write_all(int fd, const unsigned char* data, size_t count);
// Reads until count bytes or the end of the file. Returns the number read, or -1 on an error.
long read_up_to(int fd, unsigned char* data, size_t count);
