#pragma once

// Command line of inkreg: "d" dumps the controller's configuration registers, "r REG" reads one
// register, "w REG VALUE" writes one (REG and VALUE hexadecimal, with or without 0x).

#include <cstdint>

// Parses a hexadecimal operand: leading white space, an optional 0x or 0X, then hexadecimal
// digits up to the first other character (the rest is ignored). Returns 0, or -1 when the text
// does not begin with a hexadecimal number or the number does not fit 32 bits.
int parse_hex_operand(const char* text, uint32_t* value);

// Runs one command; returns the exit status: 0 after a completed command, 1 for an unknown
// command word (nothing printed), 2 for a missing or malformed operand (usage on stderr), 3 when
// a driver request of the command failed (the values printed are not the device's).
int inkreg_run(int argc, char** argv);
