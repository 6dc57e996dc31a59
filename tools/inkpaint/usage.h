#pragma once

constexpr int kUsageLineCount = 30;
// The usage text, one line each, without line ends.
extern const char* const usage_lines[kUsageLineCount];

// Prints the usage text on standard output.
void Usage();
