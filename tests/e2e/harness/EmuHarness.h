#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "TempDir.h"

namespace e2e {

struct RunResult {
    int status = -1;  // exit status, or 128 + signal number
    std::string out;
    std::string err;
};

// Where emulated readers go: TMPDIR, unless that lies where a root may not (such as /tmp,
// a reader path), else /var/tmp.
std::string scratchDirectory();
// Path of a program of the toolset: READER_TOOLS_DIR/NAME when that is set (the armhf job points
// it at the cross-built programs), else the program of this build.
std::string toolPath(const std::string& name);
// Path of the reader-emu command and of the factoryhost command of this build.
std::string emulatorPath();
std::string factoryHostPath();
// The RSA private key (DER) of this many bits (1024 or 2048) made for the build's test readers.
std::string infoKeyFile(int bits);

// A fresh emulated reader in a temporary directory, removed again at the end of the test.
class EmuReader {
  public:
    // rootName: the root's path below the temporary directory ("a b/r"); its parent
    // directories are created first. The Info block holds the build's 1024-bit key
    // (infoKeyFile) unless the options ask for a key (--rsa-bits or --info-key).
    explicit EmuReader(const std::vector<std::string>& initOptions = {},
                       const std::string& rootName = "");
    ~EmuReader();
    EmuReader(const EmuReader&) = delete;
    EmuReader& operator=(const EmuReader&) = delete;

    const std::string& root() const { return root_; }
    // The temporary directory that holds the root.
    const std::string& scratch() const { return scratch_.path(); }
    // The host file that stands for a reader path ("/dev/fb0" -> ROOT/dev/fb0).
    std::string hostPath(const std::string& readerPath) const { return root_ + readerPath; }

    // Runs a program of the toolset on this reader and waits for it; input goes to its standard
    // input. cwd is a host directory (empty: the root).
    RunResult run(const std::string& tool, const std::vector<std::string>& args,
                  const std::string& input = "", const std::string& cwd = "") const;
    // Runs any command line (argv[0] a path) directly, not under the emulator.
    static RunResult runCommand(const std::vector<std::string>& argv, const std::string& input = "",
                                const std::vector<std::string>& env = {});
    // Runs a reader-emu subcommand with this root as its first argument.
    RunResult emu(const std::string& subcommand, const std::vector<std::string>& args = {}) const;

    // Starts a program of the toolset in the background with its output going to files.
    pid_t start(const std::string& tool, const std::vector<std::string>& args = {});
    // Stops a started program (SIGTERM, then SIGKILL) and returns what it printed.
    RunResult stop(pid_t pid);
    // Waits for a started program to end by itself (killing it after timeoutSeconds).
    RunResult wait(pid_t pid, int timeoutSeconds = 30);

    // What a started program has written to its standard error so far.
    std::string errorSoFar(pid_t pid) const;

    std::string readFile(const std::string& readerPath) const;
    void writeFile(const std::string& readerPath, const std::string& contents) const;
    bool exists(const std::string& readerPath) const;
    void setFaults(const std::string& text) const;
    // Lines of ROOT/trace (requests of the devices named in READER_EMU_TRACE, see setTrace).
    std::vector<std::string> traceLines() const;
    void clearTrace() const;
    // The protocol-error lines of ROOT/trace: misuse of a device that the hardware would not
    // survive (traced whatever setTrace says). A correct program leaves none.
    std::vector<std::string> protocolErrors() const;
    // Device names to trace in the programs run from now on ("all", or "fb0,rtc").
    void setTrace(const std::string& devices) { trace_ = devices; }
    // Extra environment for the programs run from now on ("NAME=value").
    void addEnv(const std::string& assignment) { env_.push_back(assignment); }

  private:
    std::vector<std::string> environment() const;
    RunResult finish(pid_t pid, bool terminate, int timeoutSeconds);
    TempDir scratch_;
    std::string root_;
    std::string trace_;
    std::vector<std::string> env_;
    std::vector<std::pair<pid_t, std::string>> started_;
};

}  // namespace e2e
