#pragma once

#include <cstdint>

// The information block of the "Info" partition: 4096 bytes with the RSA key text at 1024 to
// 2047 (zero-padded) and the card value at 4091 to 4094.

// Length of the key text: the position of the last non-zero byte of the key range minus 1023,
// or 0 when the range is all zero.
int key_length(const unsigned char* block);
// Puts the card value at 4091 to 4094, least significant byte first.
void put_card_value(unsigned char* block, uint32_t value);

// Reads the block of partition number and puts the inserted card's value into it. 0 or -1.
int read_info(int number, unsigned char* buffer);
// Writes the block file and the key file. 0 or -1.
int write_info(const unsigned char* buffer);
