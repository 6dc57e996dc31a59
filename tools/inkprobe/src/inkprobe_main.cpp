// inkprobe: with one argument "flashwrite" programs and verifies the controller's waveform flash;
// otherwise runs the interactive display test, whose answer is the exit status.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bs_display.h"
#include "bs_spiflash.h"
#include "program_help.h"

namespace {

const int kExitPass = 0;
const int kExitFail = 7;

int argument_command(int argc, char** argv) {
    puts(argv[1]);
    if (strcmp(argv[1], "flashwrite") != 0) {
        return kExitPass;
    }
    return flashwrite(argc, argv) != 0 ? kExitFail : kExitPass;
}

int interactive_test(int argc, char** argv) {
    fflush(stdout);
    pid_t parent = getpid();
    pid_t child = fork();
    if (child < 0) {
        fprintf(stderr, "inkprobe: cannot start the display test: %s\n", strerror(errno));
        return kExitFail;
    }
    if (child == 0) {
        // The panel cycle ends with the parent, however the parent ends; a parent gone before
        // the request took hold has left this process to another one already.
        if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) {
            _exit(kExitFail);
        }
        // The child ends by a signal: keep each progress line as it is printed.
        setvbuf(stdout, nullptr, _IOLBF, 0);
        display_test(argc, argv, 0);
        _exit(kExitPass);
    }
    fputs("e-ink contoller OK ? [NO='n'/YES=other] & Return: ", stderr);
    int answer = getchar();
    kill(child, SIGTERM);
    return answer == 'n' ? kExitFail : kExitPass;
}

}  // namespace

int main(int argc, char** argv) {
    int answered = program_help::answer(argc, argv);
    if (answered >= 0) {
        return answered;
    }
    if (argc == 2) {
        return argument_command(argc, argv);
    }
    return interactive_test(argc, argv);
}
