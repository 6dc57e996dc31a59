#pragma once

#include <cstdio>

// Whether a /proc/mtd line names the "Info" partition: it begins with "mtd", holds the label in
// double quotes and a colon. Then *number is the decimal number between "mtd" and the first
// colon (0 when there is none, -1 when it does not fit an int).
bool parse_info_line(const char* line, int* number);

// The number of the first "Info" line with a number greater than 0, reading lines of at most
// 1022 characters; -1 when there is none.
int find_info_no(FILE* listing);

// The number of the "Info" partition in /proc/mtd, or -1 (after a message when the listing cannot
// be opened).
int get_info_no();
