/*
 * Parses as long long, then clamps, so 3000000000 gives INT_MAX instead of wrapping.
 */
#include "arg_number.h"

#include <climits>
#include <cstdlib>

int arg_number(const char* text) {
    long long value = std::strtoll(text, nullptr, 10);
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}
