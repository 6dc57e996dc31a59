/*
 * Runs the reader's tools under the emulator and hands their exit status and output to the tests.
 * An EmuReader creates a scratch root and initialises it through the emulator's init command;
 * later calls work on that root, either directly through its files or by starting the emulator
 * again. Short runs go through spawn, which feeds and drains pipes until the child ends.
 * Background runs go through start, which logs to files and records the process in started_, and
 * end in finish. Faults and traces are exchanged through files in the root, and the destructor
 * stops whatever is still running.
 */
#include "EmuHarness.h"
#include "TempDir.h"

#include "EmuRoot.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace e2e {
namespace {

// A variable that is set but empty counts as unset, so the fallback applies.
std::string fromEnvironment(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' ? value : fallback;
}

// Folds both ways of ending into one number, as shells do: an exit code stays as it is, and death
// by signal 9 becomes 137. A status that is neither gives -1.
int decodeStatus(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return -1;
}

// The pointers refer into the given strings, which must outlive the result and stay unchanged
// until execve has run. The closing null is the end mark execve requires.
std::vector<char*> cStrings(std::vector<std::string>& strings) {
    std::vector<char*> raw;
    for (std::string& s : strings) {
        raw.push_back(&s[0]);
    }
    raw.push_back(nullptr);
    return raw;
}

// Feeds input to the child and collects both of its output streams without blocking on either.
void pump(int in, int out, int err, const std::string& input, RunResult& result) {
    size_t written = 0;
    // With nothing to send, the pipe is closed at once so that a child reading its input sees the
    // end of it and does not wait.
    if (input.empty()) {
        ::close(in);
        in = -1;
    }
    char buffer[65536];
    // Runs until both output streams have ended; input the child never took does not keep it
    // going.
    while (out >= 0 || err >= 0) {
        // poll skips entries with a negative descriptor and reports no events for them, so closed
        // streams can keep their places in the array.
        pollfd fds[3] = {{out, POLLIN, 0}, {err, POLLIN, 0}, {in, POLLOUT, 0}};
        // After an interrupted poll the events are still zero from the initialisation, so the
        // round does nothing and the loop polls again.
        if (::poll(fds, 3, -1) < 0 && errno != EINTR) {
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            // A closed pipe is reported as a hang-up even without data, and the read then returns
            // 0. That, like an error, ends the stream.
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
            } else {
                ::close(fds[i].fd);
                (i == 0 ? out : err) = -1;
            }
        }
        if (in >= 0 && fds[2].revents != 0) {
            // A write may take only part of the input, hence the running offset. If the child has
            // closed its input the write fails, as spawn ignores SIGPIPE, and the rest of the
            // input is dropped without ending the collection of output.
            ssize_t n = ::write(in, input.data() + written, input.size() - written);
            if (n > 0) {
                written += static_cast<size_t>(n);
            }
            if (n <= 0 || written == input.size()) {
                ::close(in);
                in = -1;
            }
        }
    }
    if (in >= 0) {
        ::close(in);
    }
}

// Takes argv and env by value because cStrings needs writable strings that live until the child
// has started. argv[0] must be a path: execve does not search PATH.
RunResult spawn(std::vector<std::string> argv, const std::string& input,
                std::vector<std::string> env, const std::string& cwd) {
    RunResult result;
    int in[2], out[2], err[2];
    // O_CLOEXEC closes the pipe ends in the child at execve, while the copies dup2 makes stay
    // open. Otherwise the child would hold the write end of its own input and never see it end.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        ::pipe2(err, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return result;
    }
    // Built before the fork, so the child allocates nothing between fork and execve.
    std::vector<char*> rawArgv = cStrings(argv);
    std::vector<char*> rawEnv = cStrings(env);
    ::signal(SIGPIPE, SIG_IGN);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        // The child reports its own failures as exit codes: 126 when the directory cannot be
        // entered, 127 when the program cannot be started.
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) {
            ::_exit(126);
        }
        ::execve(rawArgv[0], rawArgv.data(), rawEnv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // The parent has closed its copies of the child's ends, without which the output pipes would
    // never report their end. Draining comes before waitpid because a child blocked on a full pipe
    // would never exit.
    pump(in[1], out[0], err[0], input, result);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = decodeStatus(status);
    return result;
}

// Waits at most timeoutSeconds for the child to end, woken by its pidfd as it ends (a poll of
// waitpid every few milliseconds delayed each of the suite's thousand waits); false when it is
// still running. A child that cannot be waited for counts as ended with status 0.
bool reaped(pid_t pid, int timeoutSeconds, int& status) {
    // Where the kernel offers no pidfd the call gives -1, and the loop falls back to short sleeps.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    bool ended = true;
    // waitpid returns 0 only while the child is running. The deadline is checked after it, so even
    // a timeout of 0 looks at the child once.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ended = false;
            break;
        }
        if (pidfd >= 0) {
            pollfd ready = {pidfd, POLLIN, 0};
            ::poll(&ready, 1, static_cast<int>(left.count()));
        } else {
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(5)));
        }
    }
    if (pidfd >= 0) {
        ::close(pidfd);
    }
    return ended;
}

// Drops an inherited READER_EMU_TRACE, so tracing depends on the test's own setting and not on the
// shell that started the suite. 17 is the length of the name with its equals sign.
std::vector<std::string> baseEnvironment() {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, "READER_EMU_TRACE=", 17) != 0) {
            env.emplace_back(*entry);
        }
    }
    return env;
}

}  // namespace

// Resolves links first, so that the emulator's check sees the real location. A null from refusal
// means the directory is acceptable; otherwise /var/tmp is used.
std::string scratchDirectory() {
    std::string dir = fromEnvironment("TMPDIR", "/var/tmp");
    char* resolved = ::realpath(dir.c_str(), nullptr);
    if (resolved != nullptr) {
        dir = resolved;
        std::free(resolved);
    }
    return emu::EmuRoot::refusal(dir) == nullptr ? dir : "/var/tmp";
}

std::string toolPath(const std::string& name) {
    return fromEnvironment("READER_TOOLS_DIR", READER_BUILD_TOOLS_DIR) + "/" + name;
}

std::string emulatorPath() {
    return fromEnvironment("READER_EMU", READER_EMU_PATH);
}

std::string factoryHostPath() {
    return fromEnvironment("READER_FACTORYHOST", READER_FACTORYHOST_PATH);
}

std::string infoKeyFile(int bits) {
    return std::string(READER_INFO_KEY_DIR) + "/info-key-" + std::to_string(bits) + ".der";
}

EmuReader::EmuReader(const std::vector<std::string>& initOptions, const std::string& rootName)
    : scratch_("reader-emu", scratchDirectory()) {
    // Without a scratch directory there is nothing to initialise, and root_ stays empty.
    if (scratch_.path().empty()) {
        return;
    }
    if (std::getenv("READER_KEEP_ROOT") != nullptr) {
        scratch_.keep();
    }
    root_ = scratch_.path();
    if (!rootName.empty()) {
        root_ += "/" + rootName;
        // Creates the parents of the root but not the root itself: for the name "a/b" only "a" is
        // made, and "b" is left to the init command. The search starts behind the slash that was
        // just added.
        for (size_t slash = root_.find('/', scratch_.path().size() + 1); slash != std::string::npos;
             slash = root_.find('/', slash + 1)) {
            ::mkdir(root_.substr(0, slash).c_str(), 0755);
        }
    }
    std::vector<std::string> argv = {emulatorPath(), "init", root_};
    argv.insert(argv.end(), initOptions.begin(), initOptions.end());
    bool keyAsked = false;
    for (const std::string& option : initOptions) {
        keyAsked =
            keyAsked || option.rfind("--rsa-bits=", 0) == 0 || option.rfind("--info-key=", 0) == 0;
    }
    if (!keyAsked) {
        // A test that names neither a key nor a key size gets the 1024-bit key file.
        argv.push_back("--info-key=" + infoKeyFile(1024));
    }
    RunResult init = runCommand(argv);
    // EXPECT is used because ASSERT returns a value-less result and cannot be used in a
    // constructor. The object therefore exists even when init failed.
    EXPECT_EQ(init.status, 0) << "reader-emu init failed: " << init.err;
}

// Runs before the members are destroyed, so the children are gone when scratch_ goes. Entries
// already finished hold -1 and are skipped, as are failed forks.
EmuReader::~EmuReader() {
    for (auto& started : started_) {
        if (started.first > 0) {
            stop(started.first);
        }
    }
}

std::vector<std::string> EmuReader::environment() const {
    std::vector<std::string> env = baseEnvironment();
    if (!trace_.empty()) {
        env.push_back("READER_EMU_TRACE=" + trace_);
    }
    for (const std::string& assignment : env_) {
        // The name keeps its equals sign, so "A=" does not match "AB=". Earlier values are erased
        // before the new one is added, which lets env_ override both the inherited variables and
        // the trace setting. Each entry of env_ must contain an equals sign.
        std::string name = assignment.substr(0, assignment.find('=') + 1);
        for (auto it = env.begin(); it != env.end();) {
            it = it->compare(0, name.size(), name) == 0 ? env.erase(it) : it + 1;
        }
        env.push_back(assignment);
    }
    return env;
}

// The tool starts in the reader's root unless the test names another directory.
RunResult EmuReader::run(const std::string& tool, const std::vector<std::string>& args,
                         const std::string& input, const std::string& cwd) const {
    std::vector<std::string> argv = {emulatorPath(), "run", root_, "--", toolPath(tool)};
    argv.insert(argv.end(), args.begin(), args.end());
    return spawn(argv, input, environment(), cwd.empty() ? root_ : cwd);
}

RunResult EmuReader::runCommand(const std::vector<std::string>& argv, const std::string& input,
                                const std::vector<std::string>& env) {
    std::vector<std::string> environment = baseEnvironment();
    environment.insert(environment.end(), env.begin(), env.end());
    return spawn(argv, input, environment, "");
}

RunResult EmuReader::emu(const std::string& subcommand,
                         const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {emulatorPath(), subcommand, root_};
    argv.insert(argv.end(), args.begin(), args.end());
    return spawn(argv, "", environment(), "");
}

// Output goes to files because nobody drains a pipe while the tool runs in the background, and
// errorSoFar can read them meanwhile. The caller ends the process with stop or wait, or leaves it
// to the destructor.
pid_t EmuReader::start(const std::string& tool, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {emulatorPath(), "run", root_, "--", toolPath(tool)};
    argv.insert(argv.end(), args.begin(), args.end());
    // Entries are never removed from started_, so its size gives each start its own log names,
    // even for the same tool: "clocktool-0", then "clocktool-1".
    std::string logs = root_ + "/.emu/" + tool + "-" + std::to_string(started_.size());
    std::vector<char*> rawArgv = cStrings(argv);
    std::vector<std::string> env = environment();
    std::vector<char*> rawEnv = cStrings(env);
    pid_t pid = ::fork();
    if (pid == 0) {
        int in = ::open("/dev/null", O_RDONLY);
        int out = ::open((logs + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = ::open((logs + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        if (::chdir(root_.c_str()) != 0) {
            ::_exit(126);
        }
        ::execve(rawArgv[0], rawArgv.data(), rawEnv.data());
        ::_exit(127);
    }
    started_.emplace_back(pid, logs);
    return pid;
}

RunResult EmuReader::stop(pid_t pid) {
    return finish(pid, true, 10);
}

RunResult EmuReader::wait(pid_t pid, int timeoutSeconds) {
    return finish(pid, false, timeoutSeconds);
}

// Shared end of stop and wait. The logs are read only after the process has been reaped, when its
// output is complete. Setting the entry to -1 keeps a later call from signalling a process id the
// system may have reused; such a call gets a default RunResult.
RunResult EmuReader::finish(pid_t pid, bool terminate, int timeoutSeconds) {
    RunResult result;
    for (auto& started : started_) {
        if (started.first != pid) {
            continue;
        }
        if (terminate) {
            ::kill(pid, SIGTERM);
        }
        int status = 0;
        // SIGKILL cannot be caught, so the waitpid that follows it may block without a limit of
        // its own. A process killed this way yields status 137.
        if (!reaped(pid, timeoutSeconds, status)) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        result.status = decodeStatus(status);
        result.out = ::readFile(started.second + ".out");
        result.err = ::readFile(started.second + ".err");
        started.first = -1;
    }
    return result;
}

// Works only between start and the end of stop or wait; after that the process id is no longer
// listed and the result is empty.
std::string EmuReader::errorSoFar(pid_t pid) const {
    for (const auto& started : started_) {
        if (started.first == pid) {
            return ::readFile(started.second + ".err");
        }
    }
    return "";
}

std::string EmuReader::readFile(const std::string& readerPath) const {
    // The leading colons select the free function; without them the member would call itself.
    return ::readFile(hostPath(readerPath));
}

void EmuReader::writeFile(const std::string& readerPath, const std::string& contents) const {
    ::writeFile(hostPath(readerPath), contents);
}

bool EmuReader::exists(const std::string& readerPath) const {
    struct stat st = {};
    // lstat also finds a link whose target is missing, so such a link counts as existing.
    return ::lstat(hostPath(readerPath).c_str(), &st) == 0;
}

// Tests pass an empty text to withdraw earlier faults.
void EmuReader::setFaults(const std::string& text) const {
    writeFile("/faults", text);
}

std::vector<std::string> EmuReader::traceLines() const {
    std::vector<std::string> lines;
    std::string text = readFile("/trace");
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        // A last line without a line end is kept, and a final line end adds no empty line: "a\nb"
        // gives two lines, "a\n" gives one.
        end = end == std::string::npos ? text.size() : end;
        lines.emplace_back(text, start, end - start);
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> EmuReader::protocolErrors() const {
    std::vector<std::string> errors;
    for (const std::string& line : traceLines()) {
        // The blanks on both sides make the word match only as a separate field.
        if (line.find(" protocol-error ") != std::string::npos) {
            errors.push_back(line);
        }
    }
    return errors;
}

// The result of unlink is ignored, so clearing a trace that does not exist yet is no error.
void EmuReader::clearTrace() const {
    ::unlink(hostPath("/trace").c_str());
}

}  // namespace e2e
