// inkreg: dump, read or write the registers of the e-paper controller.

#include "inkreg_cmd.h"
#include "program_help.h"

int main(int argc, char** argv) {
    int answered = program_help::answer(argc, argv);
    if (answered >= 0) {
        return answered;
    }
    return inkreg_run(argc, argv);
}
