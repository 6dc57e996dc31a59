#include "diagmain.h"
#include "program_help.h"

// The service takes no arguments; --help and --version are answered before the port is opened.
int main(int argc, char** argv) {
    int answered = program_help::answer(argc, argv);
    if (answered >= 0) {
        return answered;
    }
    return usbfactory_main();
}
