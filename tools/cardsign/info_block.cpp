/*
 * Gathers and lays out what gets signed. One step fills a caller-supplied 4096-byte buffer from a
 * flash partition and overlays four bytes with the value obtained from the card device; a later
 * step writes the whole buffer and the key text inside it to two temporary files. The second step
 * relies on the buffer the first one filled.
 */
#include "info_block.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

#include "cardsign_files.h"
#include "private_file.h"

int key_length(const unsigned char* block) {
    // Scanning down from the end keeps zero bytes inside the text; a last non-zero byte at 1030
    // stops at i = 1031 and gives length 7.
    for (size_t i = kKeyEnd; i > kKeyStart; --i) {
        if (block[i - 1] != 0) {
            return static_cast<int>(i - kKeyStart);
        }
    }
    return 0;
}

void put_card_value(unsigned char* block, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) {
        // 0x11223344 is stored as 44 33 22 11 on any host, and byte 4095 stays as read.
        block[kCardValueAt + i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

namespace {

int read_block(int number, unsigned char* buffer) {
    char device[32];
    std::snprintf(device, sizeof device, kInfoBlockDevice, number);
    int fd = open(device, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    long n = read_up_to(fd, buffer, kBlockSize);
    close(fd);
    return n == static_cast<long>(kBlockSize) ? 0 : -1;
}

int read_card_value(uint32_t* value) {
    int fd = open(kCardDevice, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    *value = 0;
    int result = ioctl(fd, kCardValueRequest, value);
    close(fd);
    return result == 0 ? 0 : -1;
}

int write_private_file(const char* path, const unsigned char* data, size_t count) {
    int fd = create_private_file(path);
    if (fd < 0) {
        return -1;
    }
    int result = write_all(fd, data, count);
    if (close(fd) != 0) {
        result = -1;
    }
    return result;
}

}  // namespace

int read_info(int number, unsigned char* buffer) {
    if (read_block(number, buffer) != 0) {
        return -1;
    }
    uint32_t value = 0;
    if (read_card_value(&value) != 0) {
        return -1;
    }
    put_card_value(buffer, value);
    return 0;
}

int write_info(const unsigned char* buffer) {
    if (write_private_file(kBlockFile, buffer, kBlockSize) != 0) {
        return -1;
    }
    // The block file already exists here, so a failure from now on leaves it for the caller to
    // remove.
    int length = key_length(buffer);
    if (length == 0) {
        return -1;
    }
    return write_private_file(kKeyFile, buffer + kKeyStart, static_cast<size_t>(length));
}
