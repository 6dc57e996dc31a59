/*
 * Creates owner-only files and moves whole buffers through descriptors, resuming after partial
 * transfers and interrupted calls. The caller closes the descriptors.
 */
#include "private_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

int create_private_file(const char* path) {
    // A path with nothing at it is the normal case, not a failure.
    if (unlink(path) != 0 && errno != ENOENT) {
        return -1;
    }
    return open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

int write_all(int fd, const unsigned char* data, size_t count) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = write(fd, data + done, count - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A zero result also ends the loop, which could otherwise spin without progress.
        if (n <= 0) {
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

long read_up_to(int fd, unsigned char* data, size_t count) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = read(fd, data + done, count - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<long>(done);
}
