#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Commands.h"
#include "EmuRoot.h"
#include "Panel.h"
#include "PngWriter.h"

namespace emu {

namespace {

// Reads the panel picture of a root; false with a message when it is missing or damaged.
bool readPanel(const EmuRoot& root, std::vector<uint8_t>* pixels, std::string* error) {
    std::string path = root.state(kPanelFileName);
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    pixels->assign(kPanelBytes + 1, 0);
    size_t got = std::fread(pixels->data(), 1, pixels->size(), file);
    std::fclose(file);
    if (got != static_cast<size_t>(kPanelBytes)) {
        *error = path + ": not a panel picture of " + std::to_string(kPanelWidth) + " x " +
                 std::to_string(kPanelHeight) + " bytes";
        return false;
    }
    pixels->resize(kPanelBytes);
    return true;
}

}  // namespace

// panel ROOT OUT.png: writes what the panel shows as an 8-bit gray PNG of 1024 x 600.
int panelCommand(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: reader-emu panel ROOT OUT.png\n");
        return 2;
    }
    EmuRoot root(argv[0]);
    std::vector<uint8_t> pixels;
    std::string error;
    if (!readPanel(root, &pixels, &error) ||
        !writeGrayPng(argv[1], pixels.data(), kPanelWidth, kPanelHeight, &error)) {
        std::fprintf(stderr, "reader-emu panel: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

}  // namespace emu
