// Writes generated inkprobe inputs into a directory: cmd.bin, lut.bin and the default test
// image k683632589.bmp (for trying the tool on an emulated reader).

#include <cstdio>
#include <fstream>
#include <string>

#include "TestData.h"

namespace {

bool writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    out.close();
    if (!out) {
        fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 1;
    }
    std::string dir = argv[1];
    bool ok = writeFile(dir + "/cmd.bin", inkprobe_test::makeCommandFile()) &&
              writeFile(dir + "/lut.bin", inkprobe_test::makeLutFile()) &&
              writeFile(dir + "/k683632589.bmp", inkprobe_test::makeTestBitmap());
    return ok ? 0 : 1;
}
