// inkreg: dump, read or write the registers of the e-paper controller.

#include "inkreg_cmd.h"

int main(int argc, char** argv) {
    return inkreg_run(argc, argv);
}
