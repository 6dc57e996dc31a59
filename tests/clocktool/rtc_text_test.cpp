// Reading the date and time texts of "clocktool w" and printing the clock.

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "rtc_text.h"

namespace {

struct TextCase {
    const char* text;
    bool valid;
    clock_fields fields;
};

void expectParses(int (*parse)(const char*, clock_fields*), const TextCase& c) {
    clock_fields fields = {-99, -99, -99};
    EXPECT_EQ(parse(c.text, &fields), c.valid ? 0 : -1) << '"' << c.text << '"';
    if (c.valid) {
        EXPECT_EQ(fields.first, c.fields.first) << c.text;
        EXPECT_EQ(fields.second, c.fields.second) << c.text;
        EXPECT_EQ(fields.third, c.fields.third) << c.text;
    }
}

TEST(ParseDate, ReadsYearMonthDayWithTheirWidths) {
    const TextCase cases[] = {
        {"2024/03/05", true, {2024, 3, 5}},
        {"2024/3/5", true, {2024, 3, 5}},
        {"  2024/ 3/ 5", true, {2024, 3, 5}},  // blanks before a field are skipped
        {"2024/13/45", true, {2024, 13, 45}},  // no range checks here
        {"-100/-1/-9", true, {-100, -1, -9}},  // the sign counts in the width
        {"2024/03/05trailing", true, {2024, 3, 5}},
        {"2024/123/4", false, {}},  // the month stops after two digits
        {"2024-03-05", false, {}},
        {"20245/01/01", false, {}},  // the year stops after four digits
        {"2024/03", false, {}},
        {"2024 /03/05", false, {}},  // the separator must follow the field
        {"/03/05", false, {}},
        {"", false, {}},
        {"y/m/d", false, {}},
    };
    for (const TextCase& c : cases) {
        expectParses(parse_date, c);
    }
}

TEST(ParseTime, ReadsHourMinuteSecond) {
    const TextCase cases[] = {
        {"07:08:09", true, {7, 8, 9}},
        {"7:8:9", true, {7, 8, 9}},
        {"07:08:09 and more", true, {7, 8, 9}},
        {"25:61:99", true, {25, 61, 99}},
        {"+7:8:9", true, {7, 8, 9}},
        {"123:00:00", false, {}},  // the hour stops after two digits
        {"07-08-09", false, {}},
        {"07:08", false, {}},
        {"", false, {}},
    };
    for (const TextCase& c : cases) {
        expectParses(parse_time, c);
    }
}

TEST(MakeRtcTime, CountsYearsFrom1900AndMonthsFromZero) {
    struct rtc_time tm = make_rtc_time({2024, 3, 5}, {7, 8, 9});
    EXPECT_EQ(tm.tm_year, 124);
    EXPECT_EQ(tm.tm_mon, 2);
    EXPECT_EQ(tm.tm_mday, 5);
    EXPECT_EQ(tm.tm_hour, 7);
    EXPECT_EQ(tm.tm_min, 8);
    EXPECT_EQ(tm.tm_sec, 9);
    EXPECT_EQ(tm.tm_wday, 0);
    EXPECT_EQ(tm.tm_yday, 0);
    EXPECT_EQ(tm.tm_isdst, 0);
}

TEST(FormatRtcTime, PrintsTheFieldsZeroPadded) {
    const struct {
        struct rtc_time tm;
        const char* line;
    } cases[] = {
        {{9, 8, 7, 5, 2, 124, 0, 0, 0}, "2024/03/05 07:08:09\n"},
        {{59, 59, 23, 31, 11, 99, 0, 0, 0}, "1999/12/31 23:59:59\n"},
        {{0, 0, 0, 1, 0, 8100, 0, 0, 0}, "10000/01/01 00:00:00\n"},
        // Fields as a driver may report them: no sum may wrap at 32 bits.
        {{0, 0, 0, 1, 0, INT_MAX, 0, 0, 0}, "2147485547/01/01 00:00:00\n"},
        {{0, 0, 0, 1, 0, INT_MAX - 1899, 0, 0, 0}, "2147483648/01/01 00:00:00\n"},
        {{0, 0, 0, 1, INT_MAX, 0, 0, 0, 0}, "1900/2147483648/01 00:00:00\n"},
        {{0, 0, 0, 1, 0, INT_MIN, 0, 0, 0}, "-2147481748/01/01 00:00:00\n"},
    };
    for (const auto& c : cases) {
        char line[96];
        format_rtc_time(c.tm, line, sizeof line);
        EXPECT_EQ(std::string(line), c.line);
    }
}

}  // namespace
