// The emulator's RTC: the kernel's validity check and the calendar behind the running clock.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/rtc.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "EmuRoot.h"
#include "Options.h"
#include "Rtc.h"
#include "TempDir.h"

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

// A reader root with the RTC's state only, made by the model's own init.
class RtcNode : public ::testing::Test {
  protected:
    using Settings = std::vector<std::pair<std::string, std::string>>;

    // A fresh root of its own in the temporary directory.
    int init(const Settings& settings) {
        dir_ = temp_.path() + "/r" + std::to_string(++roots_);
        root_ = emu::EmuRoot(dir_);
        ::mkdir(dir_.c_str(), 0755);
        ::mkdir((dir_ + "/dev").c_str(), 0755);
        ::mkdir((dir_ + "/.emu").c_str(), 0755);
        emu::Options options;
        for (const auto& setting : settings) {
            options.set(setting.first, setting.second);
        }
        return rtc_->init(root_, options);
    }
    int open() { return rtc_->open(root_, "/dev/rtc0", O_RDWR, 0); }
    // The result of RTC_SET_TIME on a fresh descriptor: 0 or the errno.
    int set(const Time& time) {
        int fd = open();
        EXPECT_GE(fd, 0) << errno;
        Time copy = time;
        int result =
            rtc_->ioctl(root_, fd, RTC_SET_TIME, reinterpret_cast<unsigned long>(copy.fields));
        int error = result == 0 ? 0 : errno;
        ::close(fd);
        return error;
    }

    TempDir temp_{"reader-rtc"};
    int roots_ = 0;
    std::string dir_;
    emu::EmuRoot root_{""};
    emu::DeviceModel* rtc_ = emu::rtcDevice();
};

// As the kernel's RTC class refuses a time outside the range the driver gives (rtc_valid_range,
// after the validity check).
TEST_F(RtcNode, SetsOnlyTimesInTheChipsRange) {
    const struct {
        const char* chip;  // nullptr: the default
        Time time;
        int error;
    } cases[] = {
        {nullptr, at(1970, 1, 1), 0},
        {nullptr, at(2106, 2, 7, 6, 28, 15), 0},
        {nullptr, at(2106, 2, 7, 6, 28, 16), ERANGE},
        {nullptr, at(2200, 1, 1), ERANGE},
        {nullptr, at(2100, 2, 29), EINVAL},  // the validity check comes first
        {"pl031", at(2106, 2, 7, 6, 28, 16), ERANGE},
        {"ds1307", at(2000, 1, 1), 0},
        {"ds1307", at(2099, 12, 31, 23, 59, 59), 0},
        {"ds1307", at(1999, 12, 31, 23, 59, 59), ERANGE},
        {"ds1307", at(2100, 1, 1), ERANGE},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(init(c.chip ? Settings{{"rtc-chip", c.chip}} : Settings{}), 0);
        const int* f = c.time.fields;
        EXPECT_EQ(set(c.time), c.error)
            << (c.chip ? c.chip : "default") << " " << f[5] + 1900 << "-" << f[4] + 1 << "-" << f[3]
            << " " << f[2] << ":" << f[1] << ":" << f[0];
    }
}

// pl031's 32-bit counter wraps a second after 2106-02-07 06:28:15 and reads 1970 again (the
// kernel witness's guest shows it); ds1307's two-digit year goes from 2099 to 2000.
TEST_F(RtcNode, ReadsTheChipsFirstSecondAgainPastItsLast) {
    const struct {
        const char* chip;
        int64_t pastLast;  // seconds since 1970 the clock has reached
        Time reading;
    } cases[] = {
        {"pl031", 0x100000000LL + 3600, at(1970, 1, 1, 1, 0, 0)},
        {"ds1307", 4102444800LL + 3600, at(2000, 1, 1, 1, 0, 0)},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(init({{"rtc-chip", c.chip}}), 0);
        // The node's state is its offset from the host's clock.
        writeFile(dir_ + "/.emu/rtc0", std::to_string(c.pastLast - ::time(nullptr)) + "\n");
        int fd = open();
        ASSERT_GE(fd, 0);
        Time read{};
        ASSERT_EQ(rtc_->ioctl(root_, fd, RTC_RD_TIME, reinterpret_cast<unsigned long>(read.fields)),
                  0);
        ::close(fd);
        int64_t late = emu::rtcSeconds(read.fields) - emu::rtcSeconds(c.reading.fields);
        EXPECT_GE(late, 0) << c.chip;
        EXPECT_LE(late, 2) << c.chip << ": read " << read.fields[5] + 1900 << "-"
                           << read.fields[4] + 1 << "-" << read.fields[3];
    }
}

TEST_F(RtcNode, InitRefusesAnUnknownChipAndATimeOutsideItsRange) {
    EXPECT_EQ(init({{"rtc-chip", "mc146818"}}), -1);
    EXPECT_EQ(init({{"rtc", "2106-02-07T06:28:16"}}), -1);
    EXPECT_EQ(init({{"rtc-chip", "ds1307"}, {"rtc", "1999-12-31T23:59:59"}}), -1);
    EXPECT_EQ(init({{"rtc-chip", "ds1307"}, {"rtc", "2000-01-01T00:00:00"}}), 0);
}

TEST_F(RtcNode, HasOneOpenerAtATime) {
    ASSERT_EQ(init({}), 0);
    int first = open();
    ASSERT_GE(first, 0);
    EXPECT_EQ(open(), -1);
    EXPECT_EQ(errno, EBUSY);
    int copy = ::dup(first);
    ::close(first);
    EXPECT_EQ(open(), -1) << "a duplicate keeps the node open";
    EXPECT_EQ(errno, EBUSY);
    ::close(copy);
    int again = open();
    EXPECT_GE(again, 0) << "free again once the last descriptor is closed";
    ::close(again);
}

TEST_F(RtcNode, ARequestWithoutItsArgumentFailsWithEfault) {
    ASSERT_EQ(init({}), 0);
    int fd = open();
    ASSERT_GE(fd, 0);
    for (unsigned long request : {RTC_RD_TIME, RTC_SET_TIME}) {
        errno = 0;
        EXPECT_EQ(rtc_->ioctl(root_, fd, static_cast<uint32_t>(request), 0), -1);
        EXPECT_EQ(errno, EFAULT);
    }
    ::close(fd);
}

}  // namespace
