#pragma once

#include <string>

// A fresh directory for one test, removed with all it holds at the end. A failed mkdtemp is a
// test failure and leaves path() empty.
class TempDir {
  public:
    // Under $TMPDIR, or /tmp.
    explicit TempDir(const std::string& tag = "reader-test");
    // Under base: an emulated reader's root needs one outside the reader's own paths (/tmp).
    TempDir(const std::string& tag, const std::string& base);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Leaves the directory in place at the end, for a look after a failed run.
    void keep() { keep_ = true; }

  private:
    std::string path_;
    bool keep_ = false;
};

// The whole file as bytes; empty when it cannot be read.
std::string readFile(const std::string& path);
// Replaces the file with the bytes; a failed write is a test failure.
void writeFile(const std::string& path, const std::string& contents);
