/*
 * Writes the fixed help text to standard error, leaving standard output to clock readings.
 */
#include "usage.h"

#include <cstdio>

void Usage() {
    std::fputs(
        "clocktool r dev\n"
        "  read RTC \n"
        "  dev  : RTC device\n"
        "clocktool w dev year/mon/mday hour:min:sec\n"
        "  write RTC \n"
        "  dev  : RTC device\n",
        stderr);
}
