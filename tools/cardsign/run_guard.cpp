#include "run_guard.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "cardsign_files.h"

namespace {

unsigned char* volatile g_guarded = nullptr;
// Process group of the worker running the signing command, 0 when there is none.
volatile sig_atomic_t g_worker = 0;

void wipe(unsigned char* buffer) {
    volatile unsigned char* bytes = buffer;
    for (size_t i = 0; i < kBlockSize; ++i) {
        bytes[i] = 0;
    }
}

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

// Reaps every child. The run is a child subreaper, so the shell's children come back to it when
// the shell dies: once there is no child left, nothing the worker started is running.
int reap_children(pid_t worker) {
    int worker_status = -1;
    for (;;) {
        int status = 0;
        pid_t pid = waitpid(-1, &status, 0);
        if (pid < 0 && errno == EINTR) {
            continue;
        }
        if (pid < 0) {
            return worker_status;
        }
        if (pid == worker) {
            worker_status = status;
        }
    }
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
    reap_children(worker);
    unsigned char* buffer = g_guarded;
    if (buffer != nullptr) {
        wipe(buffer);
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
    prctl(PR_SET_CHILD_SUBREAPER, 1UL, 0UL, 0UL, 0UL);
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
    sigset_t ending = ending_signals();
    sigset_t before;
    sigprocmask(SIG_BLOCK, &ending, &before);
    pid_t worker = fork();
    if (worker == 0) {
        restore_default_actions();
        setpgid(0, 0);
        sigprocmask(SIG_SETMASK, &before, nullptr);
        _exit(exit_code_of(std::system(command)));
    }
    if (worker < 0) {
        sigprocmask(SIG_SETMASK, &before, nullptr);
        return -1;
    }
    // Set here as well: a signal right after the unblock must find the group already made.
    setpgid(worker, worker);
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
    int status = reap_children(worker);
    g_worker = 0;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return status;
}

void destroy(unsigned char* buffer) {
    sigset_t set = ending_signals();
    sigset_t before;
    sigprocmask(SIG_BLOCK, &set, &before);
    if (buffer != nullptr) {
        g_guarded = nullptr;
        wipe(buffer);
        std::free(buffer);
    }
    remove_temporary_files();
    sigprocmask(SIG_SETMASK, &before, nullptr);
}
