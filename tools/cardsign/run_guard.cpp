#include "run_guard.h"

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <cstdlib>

#include "cardsign_files.h"

namespace {

unsigned char* volatile g_guarded = nullptr;

void remove_temporary_files() {
    unlink(kKeyFile);
    unlink(kBlockFile);
    unlink(kSignatureFile);
}

void on_signal(int) {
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

sigset_t guarded_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

unsigned char* take_buffer() {
    return static_cast<unsigned char*>(std::calloc(1, kBlockSize));
}

void guard_run(unsigned char* buffer) {
    g_guarded = buffer;
    struct sigaction action = {};
    action.sa_handler = on_signal;
    action.sa_mask = guarded_signals();
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

void destroy(unsigned char* buffer) {
    sigset_t set = guarded_signals();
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
