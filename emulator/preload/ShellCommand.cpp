/*
 * Runs shell commands by fork and execve, either waiting for the end or handing back a stream
 * joined to the child. The environment array is built before each fork, because allocating in the
 * child could deadlock on a heap lock held by another thread. Streams and their process ids are
 * kept in one table under a mutex, from openShellPipe until closeShellPipe takes them out.
 */
#include "ShellCommand.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

extern char** environ;

namespace emu {
namespace {

std::vector<char*> childEnvironment() {
    std::vector<char*> env;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        env.push_back(*entry);
    }
    env.push_back(nullptr);
    return env;
}

// A failed execve ends the child with 127, which waitFor returns as 127 << 8 = 32512. _exit keeps
// the child from flushing stdio buffers copied from the parent.
[[noreturn]] void execShell(const std::string& command, std::vector<char*>& env) {
    const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
    ::execve("/bin/sh", const_cast<char* const*>(argv), env.data());
    ::_exit(127);
}

int waitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return status;
}

struct Pipe {
    FILE* stream;
    pid_t pid;
};

std::mutex pipesLock;
std::vector<Pipe> pipes;

}  // namespace

int runShell(const std::string& command) {
    std::vector<char*> env = childEnvironment();
    struct sigaction ignore = {}, oldInt = {}, oldQuit = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &oldInt);
    sigaction(SIGQUIT, &ignore, &oldQuit);
    // With SIGCHLD blocked, a handler in the program cannot reap the child before waitFor does.
    sigset_t block, oldMask;
    sigemptyset(&block);
    sigaddset(&block, SIGCHLD);
    sigprocmask(SIG_BLOCK, &block, &oldMask);

    pid_t pid = ::fork();
    if (pid == 0) {
        // Ignored signals and the mask survive execve, so the child restores them first.
        sigaction(SIGINT, &oldInt, nullptr);
        sigaction(SIGQUIT, &oldQuit, nullptr);
        sigprocmask(SIG_SETMASK, &oldMask, nullptr);
        execShell(command, env);
    }
    int status = pid < 0 ? -1 : waitFor(pid);
    int saved = errno;
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGQUIT, &oldQuit, nullptr);
    sigprocmask(SIG_SETMASK, &oldMask, nullptr);
    errno = saved;
    return status;
}

FILE* openShellPipe(const std::string& command, const char* mode) {
    bool reading = mode != nullptr && mode[0] == 'r';
    bool writing = mode != nullptr && mode[0] == 'w';
    if (!reading && !writing) {
        errno = EINVAL;
        return nullptr;
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return nullptr;
    }
    std::vector<char*> env = childEnvironment();
    pid_t pid = ::fork();
    if (pid == 0) {
        int childEnd = reading ? ends[1] : ends[0];
        int target = reading ? STDOUT_FILENO : STDIN_FILENO;
        // dup2 clears close-on-exec on the copy, but does nothing when both numbers are equal;
        // then the flag is cleared by hand.
        if (childEnd != target) {
            ::dup2(childEnd, target);
        } else {
            ::fcntl(target, F_SETFD, 0);
        }
        execShell(command, env);
    }
    int parentEnd = reading ? ends[0] : ends[1];
    ::close(reading ? ends[1] : ends[0]);
    if (pid < 0) {
        ::close(parentEnd);
        return nullptr;
    }
    FILE* stream = ::fdopen(parentEnd, reading ? "r" : "w");
    if (stream == nullptr) {
        ::close(parentEnd);
        waitFor(pid);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(pipesLock);
    pipes.push_back({stream, pid});
    return stream;
}

int closeShellPipe(FILE* stream) {
    pid_t pid = -1;
    {
        // The lock ends before the wait, so a slow child does not block other pipes. The entry
        // goes before fclose, after which a new stream may reuse the address.
        std::lock_guard<std::mutex> guard(pipesLock);
        for (auto it = pipes.begin(); it != pipes.end(); ++it) {
            if (it->stream == stream) {
                pid = it->pid;
                pipes.erase(it);
                break;
            }
        }
    }
    if (pid < 0) {
        return -2;
    }
    // Closing first gives a reading child its end of input; waiting first could hang.
    std::fclose(stream);
    return waitFor(pid);
}

}  // namespace emu
