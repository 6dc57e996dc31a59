/*
 * Gives each test its own directory under TMPDIR, or /tmp when that is unset or empty, and reads
 * and writes whole files in binary mode. An empty path_ marks a directory that could not be
 * created, and the destructor then touches nothing.
 */
#include "temp_dir.h"

#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/cardsign-test-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed";
        return;
    }
    path_ = name.data();
}

TempDir::~TempDir() {
    if (path_.empty()) {
        return;
    }
    if (DIR* dir = opendir(path_.c_str())) {
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") {
                // unlink does not remove directories, so a test that makes a subdirectory has to
                // remove it itself for the final rmdir to succeed.
                unlink(file(name).c_str());
            }
        }
        closedir(dir);
    }
    rmdir(path_.c_str());
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeAll(const std::string& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
    EXPECT_TRUE(out.good()) << path;
}
