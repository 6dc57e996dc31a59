// cardsign: binds the inserted memory card to the device. The card's value goes into the
// information block of the "Info" partition, openssl signs the block with the device key held in
// it, and the signature is written to the last bytes of the card.
#include <cstdio>

#include "card_tail.h"
#include "info_block.h"
#include "mtd_info.h"
#include "program_help.h"
#include "run_guard.h"
#include "run_lock.h"
#include "signing.h"

namespace {

int fail(unsigned char* buffer, int error) {
    destroy(buffer);
    std::printf("Cannot make : error #%d\n", error);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    int answered = program_help::answer(argc, argv);
    if (answered >= 0) {
        return answered;
    }
    // The tool takes no arguments: whatever was meant, it was not "sign the card now".
    if (argc > 1) {
        std::fputs(program_help::kHelp, stderr);
        return 1;
    }
    int number = get_info_no();
    if (number < 0) {
        std::printf("Cannot make : error #1\n");
        return 1;
    }
    // Before any temporary file or the card is touched: a second run must leave the first one's
    // files alone.
    int lock = lock_run();
    if (lock == kRunBusy) {
        std::printf("Cannot make : another signing run is under way\n");
        return 1;
    }
    if (lock != kRunLocked) {
        // /tmp cannot hold a file of this run.
        std::printf("Cannot make : error #3\n");
        return 1;
    }
    unsigned char* buffer = take_buffer();
    if (buffer == nullptr) {
        std::printf("Out of memory\n");
        return 1;
    }
    guard_run(buffer);
    if (read_info(number, buffer) != 0) {
        return fail(buffer, 2);
    }
    if (write_info(buffer) != 0) {
        return fail(buffer, 3);
    }
    if (openssl() != 0) {
        return fail(buffer, 4);
    }
    int length = read_info_file(buffer);
    if (length < 0) {
        return fail(buffer, 5);
    }
    finish_uninterrupted();
    if (write_qv(length, buffer) != 0) {
        return fail(buffer, 6);
    }
    destroy(buffer);
    std::printf("Done.\n");
    return 0;
}
