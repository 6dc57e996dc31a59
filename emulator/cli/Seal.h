#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace emu {

// The tree a program of the reader sees: its own mount namespace (and a user namespace when
// reader-emu is not run as root) in which the host's tree is read-only and the reader's paths
// are bound from ROOT: /tmp, /opt1, /usr/local/vexa, the reader's nodes in a /dev of their own
// (beside the host's null, zero, full, random, urandom, tty, ptmx and pts), /proc/mtd where the
// host has one, and ROOT itself (its state, trace and port socket) at its host path. Every path
// the kernel resolves then lands in the reader or fails with EROFS.
class ReaderSeal {
  public:
    explicit ReaderSeal(std::string root) : root_(std::move(root)) {}

    // The path inside the sealed tree of a host file or directory that the run needs (the
    // program, the preload libraries, reader-emu, a directory on its PATH): the same path, or one
    // under ROOT/.emu/run where the reader's trees would hide it (a checkout under the host's
    // /tmp). Returns an empty string on failure.
    std::string carry(const std::string& hostPath);
    // The preload library for programs of one architecture, bound at /dev/.reader-emu/LIBDIR/
    // where LIBDIR is what that architecture's dynamic loader makes of "$LIB"
    // ("lib/x86_64-linux-gnu"). Returns the LD_PRELOAD value that every loader expands to its own:
    // an x86 child of an ARM program under qemu-user finds the x86 library.
    std::string preload(const std::string& libDir, const std::string& hostFile);
    // Binds a host file over a path of the sealed tree (a stand-in over /bin/mount), read-only.
    void cover(const std::string& insidePath, const std::string& hostPath);

    // Enters the sealed tree and moves to the working directory's path in it ("/" where the
    // reader's trees hide it). Returns false with error() set when no namespace can be made.
    bool enter();
    const std::string& error() const { return error_; }
    // "mount namespace" (run as root) or "user and mount namespaces".
    static const char* mode();

  private:
    bool fail(const std::string& what);
    bool build(const std::string& staging);
    std::vector<std::string> entriesOf(const std::string& readerDir) const;
    // Mount points (path, whether a directory) in the tree at staging.
    bool graft(const std::string& staging, const std::vector<std::pair<std::string, bool>>& points);
    bool overlay(const std::string& staging, const std::string& dir,
                 const std::vector<std::pair<std::string, bool>>& points, int number);

    std::string root_;
    std::vector<std::pair<std::string, std::string>> carried_;   // host file, path inside
    std::vector<std::pair<std::string, std::string>> covers_;    // path inside, host file
    std::vector<std::pair<std::string, std::string>> preloads_;  // path inside, host file
    std::string error_;
};

}  // namespace emu
