// info_probe: the part of cardsign that real drivers can serve, through cardsign's own code: the
// "Info" partition's number from /proc/mtd, and its information block read from /dev/mtdblockN.
// Prints the number, the bytes read and an FNV-1a digest of them.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "cardsign_files.h"
#include "mtd_info.h"
#include "private_file.h"

int main() {
    int number = get_info_no();
    std::printf("Info: mtd%d\n", number);
    if (number < 0) {
        return 1;
    }
    char device[32];
    std::snprintf(device, sizeof device, kInfoBlockDevice, number);
    int fd = open(device, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::printf("%s: cannot open\n", device);
        return 1;
    }
    std::vector<unsigned char> block(kBlockSize);
    long n = read_up_to(fd, block.data(), block.size());
    close(fd);
    uint32_t digest = 2166136261u;
    for (long i = 0; i < n; ++i) {
        digest = (digest ^ block[static_cast<size_t>(i)]) * 16777619u;
    }
    std::printf("%s: %ld bytes, digest %08x\n", device, n, digest);
    return n == static_cast<long>(kBlockSize) ? 0 : 1;
}
