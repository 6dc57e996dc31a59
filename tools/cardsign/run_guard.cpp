#include "run_guard.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "cardsign_files.h"

namespace {

unsigned char* volatile g_guarded = nullptr;
// Process group of the worker running the signing command, 0 when there is none, and the read
// end of the pipe that tells when all of it has ended.
volatile sig_atomic_t g_worker = 0;
volatile sig_atomic_t g_worker_alive = -1;

void remove_temporary_files() {
    unlink(kKeyFile);
    unlink(kBlockFile);
    unlink(kSignatureFile);
}

// Signals whose default action ends the process; SIGKILL and SIGSTOP cannot be caught.
sigset_t ending_signals() {
    static const int kSignals[] = {
        SIGHUP,    SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
        SIGFPE,    SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
        SIGXCPU,   SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGSYS,
#ifdef SIGSTKFLT
        SIGSTKFLT,
#endif
#ifdef SIGPWR
        SIGPWR,
#endif
    };
    sigset_t set;
    sigemptyset(&set);
    for (int number : kSignals) {
        sigaddset(&set, number);
    }
    for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) {
        sigaddset(&set, number);
    }
    return set;
}

// Waits until every process that holds the write end of the pipe whose read end is fd has
// ended: the worker and all it started inherit that end, so the end of file comes when the last
// of them is gone, whoever its parent is by then.
void wait_until_all_ended(int fd) {
    char byte = 0;
    for (;;) {
        ssize_t n = read(fd, &byte, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
    }
}

int reap(pid_t worker) {
    int status = -1;
    while (waitpid(worker, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return status;
}

void end_worker_group(pid_t worker) {
    if (worker > 0) {
        kill(-worker, SIGKILL);
        kill(worker, SIGKILL);
    }
}

void on_signal(int) {
    pid_t worker = g_worker;
    end_worker_group(worker);
    if (worker > 0) {
        wait_until_all_ended(g_worker_alive);
        reap(worker);
    }
    unsigned char* buffer = g_guarded;
    if (buffer != nullptr) {
        explicit_bzero(buffer, kBlockSize);
    }
    remove_temporary_files();
    static const char message[] = "Cannot make : interrupted\n";
    ssize_t ignored = write(STDOUT_FILENO, message, sizeof message - 1);
    (void)ignored;
    _exit(1);
}

bool handled_here(const struct sigaction& action) {
    return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == on_signal;
}

// In the worker: the signals the run handles take their default action again.
void restore_default_actions() {
    sigset_t ending = ending_signals();
    for (int number = 1; number < NSIG; ++number) {
        struct sigaction current = {};
        if (sigismember(&ending, number) == 1 && sigaction(number, nullptr, &current) == 0 &&
            handled_here(current)) {
            signal(number, SIG_DFL);
        }
    }
}

int exit_code_of(int status) {
    if (status == 0) {
        return 0;
    }
    if (status != -1 && WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (status != -1 && WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return 127;
}

}  // namespace

unsigned char* take_buffer() {
    return static_cast<unsigned char*>(std::calloc(1, kBlockSize));
}

void guard_run(unsigned char* buffer) {
    g_guarded = buffer;
    // An ignored SIGCHLD inherited from the caller would reap the worker before its status is
    // read.
    signal(SIGCHLD, SIG_DFL);
    sigset_t ending = ending_signals();
    struct sigaction action = {};
    action.sa_handler = on_signal;
    action.sa_mask = ending;
    for (int number = 1; number < NSIG; ++number) {
        struct sigaction current = {};
        // A signal the caller ignores stays ignored; a handler of a sanitizer runtime stays.
        if (sigismember(&ending, number) == 1 && sigaction(number, nullptr, &current) == 0 &&
            (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL) {
            sigaction(number, &action, nullptr);
        }
    }
}

int run_guarded_shell(const char* command) {
    int alive[2];
    if (pipe2(alive, O_CLOEXEC) != 0) {
        return -1;
    }
    sigset_t ending = ending_signals();
    sigset_t before;
    sigprocmask(SIG_BLOCK, &ending, &before);
    pid_t worker = fork();
    if (worker == 0) {
        restore_default_actions();
        setpgid(0, 0);
        close(alive[0]);
        // Kept across exec: the shell and every program it starts hold it until they end.
        fcntl(alive[1], F_SETFD, 0);
        sigprocmask(SIG_SETMASK, &before, nullptr);
        _exit(exit_code_of(std::system(command)));
    }
    close(alive[1]);
    if (worker < 0) {
        close(alive[0]);
        sigprocmask(SIG_SETMASK, &before, nullptr);
        return -1;
    }
    // Set here as well: a signal right after the unblock must find the group already made.
    setpgid(worker, worker);
    g_worker_alive = alive[0];
    g_worker = worker;
    sigprocmask(SIG_SETMASK, &before, nullptr);

    // Wait without reaping: while the worker is a zombie its group id cannot be reused, so the
    // group can still be ended safely (a shell that died leaves its pipeline behind).
    siginfo_t info = {};
    while (waitid(P_PID, static_cast<id_t>(worker), &info, WEXITED | WNOWAIT) != 0 &&
           errno == EINTR) {
    }
    sigprocmask(SIG_BLOCK, &ending, nullptr);
    end_worker_group(worker);
    wait_until_all_ended(alive[0]);
    int status = reap(worker);
    g_worker = 0;
    g_worker_alive = -1;
    close(alive[0]);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return status;
}

void finish_uninterrupted() {
    sigset_t set = ending_signals();
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

void destroy(unsigned char* buffer) {
    sigset_t set = ending_signals();
    sigset_t before;
    sigprocmask(SIG_BLOCK, &set, &before);
    if (buffer != nullptr) {
        g_guarded = nullptr;
        explicit_bzero(buffer, kBlockSize);
        std::free(buffer);
    }
    remove_temporary_files();
    sigprocmask(SIG_SETMASK, &before, nullptr);
}
