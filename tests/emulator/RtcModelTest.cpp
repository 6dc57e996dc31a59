// The emulator's RTC: the kernel's validity check and the calendar behind the running clock.

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>

#include "Rtc.h"

namespace {

// sec, min, hour, mday, mon (0-11), year since 1900
struct Time {
    int fields[9];
};

Time at(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    return Time{{second, minute, hour, day, month - 1, year - 1900, 0, 0, 0}};
}

TEST(RtcValidTime, RefusesImpossibleDatesAsTheKernelDoes) {
    const struct {
        Time time;
        bool valid;
    } cases[] = {
        {at(2024, 3, 5, 7, 8, 9), true},
        {at(2024, 2, 29), true},
        {at(2000, 2, 29), true},
        {at(1970, 1, 1), true},
        {at(2024, 12, 31, 23, 59, 59), true},
        {at(2023, 2, 29), false},
        {at(2100, 2, 29), false},
        {at(2024, 2, 30), false},
        {at(2024, 4, 31), false},
        {at(2024, 13, 1), false},
        {at(2024, 0, 1), false},
        {at(2024, 1, 0), false},
        {at(2024, 1, 32), false},
        {at(1969, 12, 31, 23, 59, 59), false},
        {at(2024, 1, 1, 24, 0, 0), false},
        {at(2024, 1, 1, 12, 60, 0), false},
        {at(2024, 1, 1, 12, 0, 60), false},
        {at(2024, 1, 1, -1, 0, 0), false},
    };
    for (const auto& c : cases) {
        const int* f = c.time.fields;
        EXPECT_EQ(emu::rtcValidTime(f), c.valid ? 0 : -EINVAL)
            << f[5] + 1900 << "-" << f[4] + 1 << "-" << f[3] << " " << f[2] << ":" << f[1] << ":"
            << f[0];
    }
}

TEST(RtcCalendar, AgreesWithTheHostCalendarAcrossTheYears) {
    // Every 7 hours 13 minutes 17 seconds from 1970 to past 2100 (to 2038 where time_t has 32
    // bits), against gmtime.
    const int64_t last = sizeof(time_t) >= 8 ? 4200000000LL : INT32_MAX;
    for (int64_t seconds = 0; seconds < last; seconds += 26000 + 17) {
        time_t host = static_cast<time_t>(seconds);
        struct tm expected;
        ASSERT_NE(gmtime_r(&host, &expected), nullptr);
        int fields[9];
        emu::rtcFields(seconds, fields);
        ASSERT_EQ(fields[0], expected.tm_sec) << seconds;
        ASSERT_EQ(fields[1], expected.tm_min) << seconds;
        ASSERT_EQ(fields[2], expected.tm_hour) << seconds;
        ASSERT_EQ(fields[3], expected.tm_mday) << seconds;
        ASSERT_EQ(fields[4], expected.tm_mon) << seconds;
        ASSERT_EQ(fields[5], expected.tm_year) << seconds;
        ASSERT_EQ(fields[6], expected.tm_wday) << seconds;
        ASSERT_EQ(fields[7], expected.tm_yday) << seconds;
        ASSERT_EQ(emu::rtcSeconds(fields), seconds);
    }
}

TEST(RtcCalendar, KnowsAFixedTime) {
    Time t = at(2024, 3, 5, 7, 8, 9);
    EXPECT_EQ(emu::rtcSeconds(t.fields), 1709622489);
    Time far = at(9999, 12, 31, 23, 59, 59);
    int fields[9];
    emu::rtcFields(emu::rtcSeconds(far.fields), fields);
    EXPECT_EQ(fields[5], 9999 - 1900);
    EXPECT_EQ(fields[4], 11);
    EXPECT_EQ(fields[3], 31);
}

}  // namespace
