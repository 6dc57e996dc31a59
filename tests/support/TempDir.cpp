/*
 * Gives tests a directory that mkdtemp makes and the destructor removes, plus whole-file reads and
 * writes, where a failed write is reported through gtest.
 */
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

std::string defaultBase() {
    const char* base = std::getenv("TMPDIR");
    return base != nullptr && *base != '\0' ? base : "/tmp";
}

}  // namespace

TempDir::TempDir(const std::string& tag) : TempDir(tag, defaultBase()) {}

TempDir::TempDir(const std::string& tag, const std::string& base) {
    std::string pattern = base + "/" + tag + "-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable, null-terminated buffer.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp " << pattern << ": " << std::strerror(errno);
        return;
    }
    path_ = name.data();
}

TempDir::~TempDir() {
    if (!path_.empty() && !keep_) {
        // The error_code overload reports a failed removal without throwing; an exception leaving
        // a destructor would end the test program.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
}

// Through the stream buffer in one go: tests poll growing files (the trace) with this.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

void writeFile(const std::string& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
    // Closing first flushes the buffer, so a full disk shows in good() too.
    out.close();
    EXPECT_TRUE(out.good()) << "writing " << path;
}
