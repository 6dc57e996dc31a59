#pragma once

#include <string>

namespace emu {

// One emulated reader: a directory that holds every device's state as files.
// Absolute paths of the reader that the emulator serves live under it unchanged:
// "/dev/fb0" is ROOT/dev/fb0, "/opt1/keys" is ROOT/opt1/keys.
class EmuRoot {
  public:
    explicit EmuRoot(std::string dir) : dir_(std::move(dir)) {}

    // The environment variable that names the root of a process under the emulator.
    static constexpr const char* kVariable = "READER_EMU_ROOT";
    // The directory of the emulator's own state, under the root.
    static constexpr const char* kStateDir = "/.emu/";

    // The root named by READER_EMU_ROOT, or an empty root when it is unset.
    static EmuRoot fromEnvironment();
    // Why an absolute directory, with its links resolved, cannot be a root, or null when it can.
    // A root under a reader path (/tmp/r) would be reached by the reader's own paths (the
    // reader's "rm -rf /tmp/r" would remove the whole emulated reader), and one under the
    // kernel's trees or at "/" would put the reader's files on the host's devices.
    static const char* refusal(const std::string& dir);

    bool empty() const { return dir_.empty(); }
    const std::string& dir() const { return dir_; }
    // The file under the root that stands for a reader path ("/dev/fb0" -> ROOT/dev/fb0).
    std::string map(const std::string& readerPath) const { return dir_ + readerPath; }
    // A file of the emulator's own under ROOT/.emu (state that is no reader path).
    std::string state(const std::string& name) const { return dir_ + kStateDir + name; }

  private:
    std::string dir_;
};

}  // namespace emu
