// Fuzz target: clocktool's date and time texts (parse_date, parse_time), the clock record made
// from them (make_rtc_time) and the printed line (format_rtc_time).
//
// Input: the date text, a NUL, the time text (a missing NUL: the whole input is the date, the
// time is empty). The texts are copied to buffers of their exact size, as arguments are.
//
// Checks: a field that was read has at most its width of characters (year -999..9999, others
// -9..99); the record carries the fields unchanged; the printed line of that record reads back
// to the same fields.
#include <sanitizer/common_interface_defs.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "rtc_text.h"

namespace {

// The reason goes where the sanitizers report, which stays open under -close_fd_mask.
void fail(const char* what) {
    std::string line = std::string("fuzz_clock_args: ") + what;
    __sanitizer_report_error_summary(line.c_str());
    std::abort();
}

void check(bool ok, const char* what) {
    if (!ok) {
        fail(what);
    }
}

bool within(const clock_fields& f, int firstLow, int firstHigh) {
    return f.first >= firstLow && f.first <= firstHigh && f.second >= -9 && f.second <= 99 &&
           f.third >= -9 && f.third <= 99;
}

bool same(const clock_fields& a, const clock_fields& b) {
    return a.first == b.first && a.second == b.second && a.third == b.third;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* split = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    size_t dateSize = split != nullptr ? static_cast<size_t>(split - data) : size;
    std::vector<char> date(data, data + dateSize);
    date.push_back('\0');
    std::vector<char> time;
    if (split != nullptr) {
        time.assign(split + 1, data + size);
    }
    time.push_back('\0');

    clock_fields day = {}, clock = {};
    int dateResult = parse_date(date.data(), &day);
    int timeResult = parse_time(time.data(), &clock);
    check(dateResult == 0 || dateResult == -1, "date result not 0 or -1");
    check(timeResult == 0 || timeResult == -1, "time result not 0 or -1");
    if (dateResult != 0 || timeResult != 0) {
        return 0;
    }
    check(within(day, -999, 9999), "date field wider than its form");
    check(within(clock, -9, 99), "time field wider than its form");

    struct rtc_time tm = make_rtc_time(day, clock);
    check(tm.tm_year == day.first - 1900 && tm.tm_mon == day.second - 1 &&
              tm.tm_mday == day.third && tm.tm_hour == clock.first && tm.tm_min == clock.second &&
              tm.tm_sec == clock.third,
          "record does not carry the fields");
    check(tm.tm_wday == 0 && tm.tm_yday == 0 && tm.tm_isdst == 0, "record has stray fields");

    char line[96];
    int length = format_rtc_time(tm, line, sizeof line);
    check(length > 0 && static_cast<size_t>(length) < sizeof line &&
              static_cast<size_t>(length) == std::strlen(line),
          "printed line length");
    check(line[length - 1] == '\n', "printed line without its line end");
    char* space = std::strchr(line, ' ');
    check(space != nullptr, "printed line without the space");
    *space = '\0';
    clock_fields dayAgain = {}, clockAgain = {};
    check(parse_date(line, &dayAgain) == 0 && same(day, dayAgain), "date does not read back");
    check(parse_time(space + 1, &clockAgain) == 0 && same(clock, clockAgain),
          "time does not read back");
    return 0;
}
