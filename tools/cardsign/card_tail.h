#pragma once

// The signature record at the end of the memory card.

// Writes length bytes of data as the last bytes of the card device. 0 or -1.
int write_qv(int length, const unsigned char* data);
// Compares the last length bytes of the card device with expected; verbose prints both. 0 when
// they are equal, else -1.
int check_qv(int length, const unsigned char* expected, int verbose);

// The same on any device or file.
int write_tail(const char* device, int length, const unsigned char* data);
int check_tail(const char* device, int length, const unsigned char* expected, int verbose);

// Hexadecimal dump, 16 bytes a line: "  %04x :" then " %02x" per byte.
void data_dump(const unsigned char* data, int length);
