/*
 * Writes a record to the end of a device or file and compares it there. Positions are counted back
 * from the end, so reader and writer must use the same length to meet at the same place.
 * write_qv() and check_qv() apply this to kCardDevice.
 */
#include "card_tail.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "cardsign_files.h"
#include "private_file.h"

int write_tail(const char* device, int length, const unsigned char* data) {
    if (length <= 0) {
        return -1;
    }
    int fd = open(device, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    int result = -1;
    // A length beyond the size of the device makes the seek fail, and the result stays -1.
    if (lseek(fd, -static_cast<off_t>(length), SEEK_END) >= 0) {
        result = write_all(fd, data, static_cast<size_t>(length));
    }
    // write() may succeed with the data still in the cache; a later device error shows up here.
    if (fsync(fd) != 0) {
        result = -1;
    }
    close(fd);
    return result;
}

int check_tail(const char* device, int length, const unsigned char* expected, int verbose) {
    if (length < 0) {
        return -1;
    }
    int fd = open(device, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    // The ten spare bytes keep the buffer non-empty for length 0, and the zeros give the dump
    // defined contents after a failed read.
    std::vector<unsigned char> read_back(static_cast<size_t>(length) + 10, 0);
    int result = -1;
    if (lseek(fd, -static_cast<off_t>(length), SEEK_END) >= 0 &&
        read_up_to(fd, read_back.data(), static_cast<size_t>(length)) == length &&
        std::memcmp(read_back.data(), expected, static_cast<size_t>(length)) == 0) {
        result = 0;
    }
    if (verbose != 0) {
        std::printf("seed\n");
        data_dump(expected, length);
        std::printf("read\n");
        data_dump(read_back.data(), length);
    }
    close(fd);
    return result;
}

int write_qv(int length, const unsigned char* data) {
    return write_tail(kCardDevice, length, data);
}

int check_qv(int length, const unsigned char* expected, int verbose) {
    return check_tail(kCardDevice, length, expected, verbose);
}

void data_dump(const unsigned char* data, int length) {
    for (int offset = 0; offset < length; offset += 16) {
        std::printf("  %04x :", offset);
        for (int i = offset; i < length && i < offset + 16; ++i) {
            std::printf(" %02x", data[i]);
        }
        std::printf("\n");
    }
}
