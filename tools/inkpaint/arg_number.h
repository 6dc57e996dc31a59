#pragma once

// The number in an argument: its leading decimal digits with an optional sign (after optional
// blanks), 0 when there are none; values beyond the range of int are held at its limits.
int arg_number(const char* text);
