/*
 * Runs one register command from the command line and turns the outcome into an exit status.
 * inkreg_run picks the command by its first word, parses the operands and calls the register
 * access functions. Those calls give no error here, so failure is found by comparing the process's
 * count of failed requests before and after.
 */
#include "inkreg_cmd.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "bs_access.h"
#include "bs_regdump.h"

namespace {

const int kExitDone = 0;
const int kExitUnknown = 1;
const int kExitUsage = 2;
// The values printed are not the device's: a request failed (no device, a refused request).
const int kExitDeviceFailed = 3;

// The status of a run that began when failed_before requests of the process had failed.
int done(unsigned failed_before) {
    return failed_requests() == failed_before ? kExitDone : kExitDeviceFailed;
}

// Returns -1 for a character that is no hexadecimal digit, including the terminating zero, which
// is what stops the parsing loop at the end of the text.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

int usage() {
    fputs("usage: inkreg d | r REG | w REG VALUE (REG and VALUE hexadecimal)\n", stderr);
    return kExitUsage;
}

void dump_registers() {
    read_sysconfig();
    read_clkconfig();
    read_compconfig();
    read_memctrlconfig();
    read_hostifconfig();
    read_spiconfig();
}

}  // namespace

int parse_hex_operand(const char* text, uint32_t* value) {
    const char* p = text;
    while (isspace(static_cast<unsigned char>(*p))) {
        ++p;
    }
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        p += 2;
        if (hex_digit(*p) < 0) {
            *value = 0;  // "0x" alone: the 0 before the x
            return 0;
        }
    }
    if (hex_digit(*p) < 0) {
        return -1;
    }
    uint64_t number = 0;
    for (; hex_digit(*p) >= 0; ++p) {
        number = number << 4 | static_cast<uint64_t>(hex_digit(*p));
        // Checked after every digit, so number is at most 36 bits wide and cannot overflow its 64.
        // "100000000" is refused at its ninth digit, and *value is then left as it was.
        if (number > 0xFFFFFFFFu) {
            return -1;
        }
    }
    *value = static_cast<uint32_t>(number);
    return 0;
}

int inkreg_run(int argc, char** argv) {
    const unsigned failed_before = failed_requests();
    if (argc < 2) {
        return usage();
    }
    const char* word = argv[1];
    if (strcmp(word, "d") == 0) {
        dump_registers();
        return done(failed_before);
    }
    uint32_t reg = 0;
    if (strcmp(word, "r") == 0) {
        if (argc < 3 || parse_hex_operand(argv[2], &reg) != 0) {
            return usage();
        }
        unsigned value = readreg(reg);
        printf("read reg %04x = %04x\n", reg, value);
        return done(failed_before);
    }
    if (strcmp(word, "w") == 0) {
        uint32_t value = 0;
        // The count is tested before argv is indexed, and both operands must parse before anything
        // is written to the device.
        if (argc < 4 || parse_hex_operand(argv[2], &reg) != 0 ||
            parse_hex_operand(argv[3], &value) != 0) {
            return usage();
        }
        printf("write reg %04x = %04x\n", reg, value);
        writereg(reg, value);
        return done(failed_before);
    }
    return kExitUnknown;
}
