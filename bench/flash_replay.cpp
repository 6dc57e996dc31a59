// The bare program beside "inkprobe flashwrite": issues a recorded sequence of framebuffer
// driver requests on /dev/fb0 and nothing else. The file holds little-endian pairs of 32-bit
// words (request, argument); the argument 0xFFFFFFFF stands for the address of a 16-byte buffer.
// Runs under the emulator.

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: flash_replay REQUESTS\n");
        return 2;
    }
    FILE* file = std::fopen(argv[1], "rb");
    if (file == nullptr) {
        std::perror(argv[1]);
        return 2;
    }
    std::vector<uint32_t> words;
    uint32_t chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, sizeof chunk[0], 4096, file)) > 0) {
        words.insert(words.end(), chunk, chunk + got);
    }
    std::fclose(file);
    int fd = open("/dev/fb0", O_RDWR);
    if (fd < 0) {
        std::perror("/dev/fb0");
        return 2;
    }
    unsigned char buffer[16];
    for (size_t i = 0; i + 1 < words.size(); i += 2) {
        unsigned long arg =
            words[i + 1] == 0xFFFFFFFFu ? reinterpret_cast<unsigned long>(buffer) : words[i + 1];
        ioctl(fd, words[i], arg);
    }
    close(fd);
    return 0;
}
