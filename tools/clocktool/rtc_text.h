#pragma once

#include <linux/rtc.h>

#include <cstddef>

// Text forms of the clock tool: "year/mon/mday", "hour:min:sec" and the printed line.

struct clock_fields {
    int first;
    int second;
    int third;
};

// Reads "year/mon/mday" (each field as scanf's %4d, %2d, %2d; the rest of the text is ignored).
// Returns 0 when all three fields were read, else -1.
int parse_date(const char* text, clock_fields* date);
// Reads "hour:min:sec" (%2d each; the rest of the text is ignored). 0 or -1 as parse_date.
int parse_time(const char* text, clock_fields* time);

// The RTC record for a date and time as given on the command line: no range is checked.
struct rtc_time make_rtc_time(const clock_fields& date, const clock_fields& time);

// "YYYY/MM/DD hh:mm:ss\n" for a record read from the clock, whatever its fields hold (the year and
// month are computed in 64 bits). Returns the length written, as
// snprintf does.
int format_rtc_time(const struct rtc_time& tm, char* out, size_t size);
