#include "diagmain.h"

#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "LUMUSBDLL.h"
#include "LUMUSBProperty_KEO.h"
#include "LUMUSBProtocol.h"

namespace {

const int kPayloadTimeout = 3;
// Pause after a failed wrapper read, so a port that keeps failing does not spin the loop.
const long kReadRetryPauseNs = 500L * 1000 * 1000;

void reportReadError() {
    std::printf("Command Block Wrapper read Error(0x%x)!!\n", errno);
}

// Waits for readability: timeout >= 0 at most that many seconds, -1 without limit, below -1 not
// at all. An interrupted wait is repeated. Returns 0 when it timed out, 1 when readable, -1 when
// the wait itself failed.
int waitReadable(int fd, int timeout) {
    if (timeout < -1) {
        return 1;
    }
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += timeout;
    for (;;) {
        fd_set readSet;
        FD_ZERO(&readSet);
        FD_SET(fd, &readSet);
        struct timeval limit;
        struct timeval* limitPointer = nullptr;
        if (timeout >= 0) {
            struct timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            long long left = (deadline.tv_sec - now.tv_sec) * 1000000LL +
                             (deadline.tv_nsec - now.tv_nsec) / 1000;
            limit.tv_sec = left > 0 ? static_cast<time_t>(left / 1000000) : 0;
            limit.tv_usec = left > 0 ? static_cast<suseconds_t>(left % 1000000) : 0;
            limitPointer = &limit;
        }
        int ready = select(fd + 1, &readSet, nullptr, nullptr, limitPointer);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            return -1;
        }
        return FD_ISSET(fd, &readSet) ? 1 : 0;
    }
}

void pauseAfterFailedRead() {
    struct timespec pause = {0, kReadRetryPauseNs};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

}  // namespace

extern "C" int rFuncWithSelect(int fd, void* buffer, int size, int timeout) {
    int ready = waitReadable(fd, timeout);
    if (ready == 0) {
        return 0;
    }
    if (ready < 0) {
        reportReadError();
        return -1;
    }
    ssize_t got = read(fd, buffer, static_cast<size_t>(size));
    if (got <= 0) {
        reportReadError();
    }
    return static_cast<int>(got);
}

extern "C" int rFunc(long long user, void* buffer, int length) {
    return rFuncWithSelect(static_cast<int>(user), buffer, length, kPayloadTimeout);
}

extern "C" int wFunc(long long user, const void* buffer, int length) {
    if (length <= 0) {
        return 0;
    }
    ssize_t sent = write(static_cast<int>(user), buffer, static_cast<size_t>(length));
    return sent > 0 ? static_cast<int>(sent) : 0;
}

extern "C" int scsi_cmd(unsigned char* block, int) {
    uint32_t signature = static_cast<uint32_t>(block[0]) | static_cast<uint32_t>(block[1]) << 8 |
                         static_cast<uint32_t>(block[2]) << 16 |
                         static_cast<uint32_t>(block[3]) << 24;
    if (signature != lumusb::kCbwSignature) {
        std::puts("Not scsi cmd");
        return 0;
    }
    if (block[lumusb::kCbwCommandBlockOffset + lumusb::kCdbOperation] != lumusb::kVendorOperation) {
        std::puts("CODE error");
        return 0;
    }
    return Operate2(block);
}

extern "C" int initport(void) {
    int fd = open("/dev/usbpd", O_RDWR);
    if (fd < 0) {
        int error = errno;
        std::perror("port open error\n");
        return -error;
    }
    return fd;
}

extern "C" int deinitport(int fd) {
    return close(fd);
}

extern "C" void mainloop(int fd) {
    static unsigned char intake[USBPD_INTAKE_SIZE];
    for (;;) {
        int got = rFuncWithSelect(fd, intake, USBPD_INTAKE_SIZE, -1);
        if (got > 0) {
            scsi_cmd(intake, got);
        } else {
            pauseAfterFailedRead();
        }
    }
}

extern "C" int usbfactory_main(void) {
    int fd = initport();
    if (fd < 0) {
        return 1;
    }
    // A write cut short by a power cut leaves the spare copy of the key image to put back.
    recoverKeyPartition();
    // Lines reach a log file or pipe as they are printed.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    initCLUMUSBCommandManager2();
    SetCallbackRWFunc(static_cast<long long>(fd), reinterpret_cast<void*>(&rFunc),
                      reinterpret_cast<void*>(&wFunc));
    mainloop(fd);
    return 0;
}
