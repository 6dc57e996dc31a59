#pragma once

#include <string>

// A fresh directory under $TMPDIR (or /tmp) for one test, removed with all it holds at the end.
// A failed mkdtemp is a test failure and leaves path() empty.
class TempDir {
  public:
    explicit TempDir(const std::string& tag = "reader-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// The whole file as bytes; empty when it cannot be read.
std::string readFile(const std::string& path);
// Replaces the file with the bytes; a failed write is a test failure.
void writeFile(const std::string& path, const std::string& contents);
