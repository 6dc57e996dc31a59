/*
 * Converts between command-line or printed text and the kernel's clock record. Parsed fields stay
 * as typed until the record is built, where the year and month offsets are applied; formatting
 * adds them back.
 */
#include "rtc_text.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int kYearBase = 1900;  // tm_year counts from here

}  // namespace

int parse_date(const char* text, clock_fields* date) {
    // "2024-03-05" stops at the first dash with n = 1 and is refused, though date->first already
    // holds 2024.
    int n = std::sscanf(text, "%4d/%2d/%2d", &date->first, &date->second, &date->third);
    return n == 3 ? 0 : -1;
}

int parse_time(const char* text, clock_fields* time) {
    int n = std::sscanf(text, "%2d:%2d:%2d", &time->first, &time->second, &time->third);
    return n == 3 ? 0 : -1;
}

struct rtc_time make_rtc_time(const clock_fields& date, const clock_fields& time) {
    struct rtc_time tm;
    // Clears the weekday, day-of-year and daylight fields, which are not set below.
    std::memset(&tm, 0, sizeof tm);
    // 2024 becomes 124, and March becomes 2 on the next line.
    tm.tm_year = date.first - kYearBase;
    tm.tm_mon = date.second - 1;
    tm.tm_mday = date.third;
    tm.tm_hour = time.first;
    tm.tm_min = time.second;
    tm.tm_sec = time.third;
    return tm;
}

int format_rtc_time(const struct rtc_time& tm, char* out, size_t size) {
    // The driver's fields may hold anything up to INT_MAX: add the offsets in 64 bits.
    long long year = static_cast<long long>(tm.tm_year) + kYearBase;
    long long month = static_cast<long long>(tm.tm_mon) + 1;
    return std::snprintf(out, size, "%04lld/%02lld/%02d %02d:%02d:%02d\n", year, month, tm.tm_mday,
                         tm.tm_hour, tm.tm_min, tm.tm_sec);
}
