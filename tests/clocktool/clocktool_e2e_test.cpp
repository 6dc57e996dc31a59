// clocktool under the emulated reader: reading and setting the RTC, the running clock, the
// refused texts and dates, the command line and the stream of every message.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "EmuHarness.h"

namespace {

using e2e::EmuReader;
using e2e::RunResult;

// Compared as a whole with the error stream, so the blank after "RTC" at the line ends is part of
// the expected text.
const char kUsage[] =
    "clocktool r dev\n"
    "  read RTC \n"
    "  dev  : RTC device\n"
    "clocktool w dev year/mon/mday hour:min:sec\n"
    "  write RTC \n"
    "  dev  : RTC device\n";

// Seconds since 2000-01-01 of a printed "YYYY/MM/DD hh:mm:ss\n" line in 2000 to 2099, or -1.
long secondsOf(const std::string& line) {
    int y, mo, d, h, mi, s;
    char end = 0;
    // The %c must pick up the line end, which makes seven conversions. The length check adds what
    // sscanf does not enforce: %2d also accepts a single digit, and only zero-padded fields give
    // 19 characters plus the line end.
    if (std::sscanf(line.c_str(), "%4d/%2d/%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &end) !=
            7 ||
        end != '\n' || line.size() != 20) {
        return -1;
    }
    static const int before[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    // (y - 1997) / 4 counts the leap days of the years before y: 0 for 2000, 1 for 2001, 6 for
    // 2024. 2024/03/05 gives 8760 + 6 + 59 + 4 = 8829, and the leap day of 2024 itself makes it
    // 8830. Testing y % 4 is enough because 2000 is a leap year and 2100 lies outside the range.
    long days = (y - 2000) * 365L + (y - 1997) / 4 + before[mo - 1] + d - 1;
    if (mo > 2 && y % 4 == 0) {
        ++days;
    }
    return ((days * 24 + h) * 60 + mi) * 60 + s;
}

// The same moment the Clocktool fixture passes to --rtc, so reading it back after a refused write
// shows that the clock was left alone.
const long kSetTime = secondsOf("2024/03/05 07:08:09\n");

// The clock reads the time set, give or take the seconds the test itself takes.
void expectReads(const RunResult& read, long expected) {
    EXPECT_EQ(read.status, 0);
    EXPECT_EQ(read.err, "");
    long seconds = secondsOf(read.out);
    // A failed ASSERT leaves only this helper, not the calling test, but it keeps the -1 of an
    // unreadable line out of the range checks.
    ASSERT_GE(seconds, 0) << "not a clock line: " << read.out;
    EXPECT_GE(seconds, expected) << read.out;
    EXPECT_LE(seconds, expected + 3) << read.out;
}

// Keeps the trace lines of the clock, in order, cut so that each begins with "rtc". An empty
// result is how the tests below show that the device was never opened.
std::vector<std::string> rtcTrace(const EmuReader& reader) {
    std::vector<std::string> lines;
    for (const std::string& line : reader.traceLines()) {
        if (line.find(" rtc ") != std::string::npos) {
            lines.push_back(line.substr(line.find(" rtc ") + 1));  // without the pid
        }
    }
    return lines;
}

class Clocktool : public ::testing::Test {
  protected:
    // Every test gets a new reader, so a clock set by one test cannot reach the next. Tracing is
    // on from the start because several tests check which device calls were made.
    Clocktool() : reader_({"--rtc=2024-03-05T07:08:09"}) { reader_.setTrace("rtc"); }
    EmuReader reader_;
};

TEST_F(Clocktool, ReadsTheClock) {
    RunResult read = reader_.run("clocktool", {"r", "/dev/rtc0"});
    expectReads(read, kSetTime);
    // Stops before the seconds, which may have moved on since the clock was set.
    EXPECT_EQ(read.out.substr(0, 17), "2024/03/05 07:08:");
    std::vector<std::string> trace = rtcTrace(reader_);
    ASSERT_EQ(trace.size(), 2u);
    EXPECT_EQ(trace[0].substr(0, 19), "rtc open /dev/rtc0 ");
    // 80247009 is the request that ARefusedReadIsReported makes fail and that clocktool then names
    // RTC_RD_TIME.
    EXPECT_EQ(trace[1].substr(0, 13), "rtc 80247009 ");
}

TEST(ClocktoolWrite, SetsTheClockFromOneDigitFieldsAndReadsItBack) {
    EmuReader reader;  // the clock starts at the host's time
    reader.setTrace("rtc");
    RunResult write = reader.run("clocktool", {"w", "/dev/rtc0", "2024/3/5", "7:8:9"});
    EXPECT_EQ(write.status, 0);
    EXPECT_EQ(write.out, "");
    EXPECT_EQ(write.err, "");
    std::vector<std::string> trace = rtcTrace(reader);
    ASSERT_EQ(trace.size(), 2u);
    // The driver's fields count years from 1900 and months from zero, so 2024 becomes 124 and
    // March becomes 2.
    EXPECT_EQ(trace[1], "rtc 4024700A year=124,mon=2,mday=5,hour=7,min=8,sec=9 0");
    expectReads(reader.run("clocktool", {"r", "/dev/rtc0"}), kSetTime);
}

TEST_F(Clocktool, AcceptsTrailingTextAfterTheTimeAndExtraArgumentsForARead) {
    RunResult write =
        reader_.run("clocktool", {"w", "/dev/rtc0", "2024/02/29", "23:59:58 local time"});
    EXPECT_EQ(write.status, 0);
    EXPECT_EQ(write.err, "");
    RunResult read = reader_.run("clocktool", {"r", "/dev/rtc0", "extra", "more"});
    long seconds = secondsOf(read.out);
    EXPECT_GE(seconds, secondsOf("2024/02/29 23:59:58\n")) << read.out;
    // The upper bound is three seconds after the time set. It falls on 1 March because 29 February
    // is the last day of that month in 2024.
    EXPECT_LE(seconds, secondsOf("2024/03/01 00:00:01\n")) << read.out;
}

TEST_F(Clocktool, TheClockRunsOnFromTheTimeSet) {
    ASSERT_EQ(reader_.run("clocktool", {"w", "/dev/rtc0", "2024/12/31", "23:59:59"}).status, 0);
    long set = secondsOf("2024/12/31 23:59:59\n");
    // Poll, bounded, until the clock has moved on; it then reads the next year.
    RunResult read;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do {
        read = reader_.run("clocktool", {"r", "/dev/rtc0"});
        // An unreadable line gives -1, which is below the time set, so it leads to another poll
        // and not to an early success.
        if (secondsOf(read.out) > set) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < deadline);
    long seconds = secondsOf(read.out);
    EXPECT_GT(seconds, set) << read.out;
    EXPECT_LE(seconds, set + 3) << read.out;
    // Setting the last second of the year makes a single tick carry through every field, from the
    // seconds up to the year.
    EXPECT_EQ(read.out.substr(0, 11), "2025/01/01 ");
}

struct BadText {
    const char* date;
    const char* time;
    const char* err;
};

// GoogleTest finds this overload through the argument's type and uses it to show the parameter of
// a failing case in readable form.
void PrintTo(const BadText& c, std::ostream* os) {
    *os << c.date << " " << c.time;
}

// Each entry is refused by the text parsing alone. The one with both texts bad pins the order of
// the checks, as only the date message may appear.
const BadText kBadTexts[] = {
    {"2024-03-05", "07:08:09", "date string is invalid format\n"},
    {"20245/01/01", "07:08:09", "date string is invalid format\n"},
    {"2024/03", "07:08:09", "date string is invalid format\n"},
    {"", "07:08:09", "date string is invalid format\n"},
    {"2024-03-05", "bad", "date string is invalid format\n"},  // the date is checked first
    {"2024/03/05", "07-08-09", "time string is invalid format\n"},
    {"2024/03/05", "07:08", "time string is invalid format\n"},
    {"2024/03/05", "now", "time string is invalid format\n"},
};

// Deriving from the fixture gives each parameter its own reader, and so its own empty trace.
class RefusedText : public Clocktool, public ::testing::WithParamInterface<BadText> {};

TEST_P(RefusedText, IsReportedWithoutOpeningTheDevice) {
    RunResult write =
        reader_.run("clocktool", {"w", "/dev/rtc0", GetParam().date, GetParam().time});
    EXPECT_EQ(write.status, 1) << "a clock that was not set must not pass";
    EXPECT_EQ(write.out, "");
    EXPECT_EQ(write.err, GetParam().err);
    EXPECT_EQ(rtcTrace(reader_), std::vector<std::string>{}) << "the device was opened";
}

INSTANTIATE_TEST_SUITE_P(Texts, RefusedText, ::testing::ValuesIn(kBadTexts));

struct ImpossibleTime {
    const char* date;
    const char* time;
};

void PrintTo(const ImpossibleTime& c, std::ostream* os) {
    *os << c.date << " " << c.time;
}

// All of these pass the text parsing, which checks the form but not the ranges, so the refusal has
// to come from the driver. 2100 is divisible by 100 but not by 400 and has no 29 February; the
// "-1" hour fits because the sign counts as one of the two characters.
const ImpossibleTime kImpossible[] = {
    {"2023/02/29", "12:00:00"}, {"2100/02/29", "12:00:00"}, {"2024/04/31", "12:00:00"},
    {"2024/13/01", "12:00:00"}, {"2024/00/10", "12:00:00"}, {"2024/01/00", "12:00:00"},
    {"1969/12/31", "23:59:59"}, {"2024/01/01", "24:00:00"}, {"2024/01/01", "12:60:00"},
    {"2024/01/01", "12:00:60"}, {"2024/01/01", "-1:00:00"},
};

class ImpossibleDate : public Clocktool, public ::testing::WithParamInterface<ImpossibleTime> {};

TEST_P(ImpossibleDate, IsRefusedByTheDriverAndLeavesTheClock) {
    RunResult write =
        reader_.run("clocktool", {"w", "/dev/rtc0", GetParam().date, GetParam().time});
    EXPECT_EQ(write.status, 1);
    EXPECT_EQ(write.out, "");
    // Error 22 is EINVAL on Linux.
    EXPECT_EQ(write.err, "ioctl RTC_SET_TIME error 22\n");
    expectReads(reader_.run("clocktool", {"r", "/dev/rtc0"}), kSetTime);
}

INSTANTIATE_TEST_SUITE_P(Dates, ImpossibleDate, ::testing::ValuesIn(kImpossible));

TEST_F(Clocktool, PossibleEdgeDatesAreSet) {
    // The struct serves here only as a pair of texts. The dates are the leap day of a century year
    // divisible by 400, the start of the Unix epoch and the last second that secondsOf can
    // convert.
    const ImpossibleTime valid[] = {
        {"2000/02/29", "00:00:00"}, {"1970/01/01", "00:00:00"}, {"2099/12/31", "23:59:59"}};
    for (const auto& c : valid) {
        RunResult write = reader_.run("clocktool", {"w", "/dev/rtc0", c.date, c.time});
        EXPECT_EQ(write.err, "") << c.date;
    }
    // Only the last date is read back; for the earlier ones the empty error stream is the check.
    expectReads(reader_.run("clocktool", {"r", "/dev/rtc0"}), secondsOf("2099/12/31 23:59:59\n"));
}

struct CommandLine {
    std::vector<std::string> args;
};

// The quotes keep an argument with blanks in it distinguishable from two arguments.
void PrintTo(const CommandLine& c, std::ostream* os) {
    for (const std::string& arg : c.args) {
        *os << '"' << arg << "\" ";
    }
}

// A write takes exactly a device, a date and a time. A read tolerates extra arguments, but only so
// many: two pass in the test of trailing text above, and three are refused here. The action must
// match in full and in case.
const CommandLine kWrongCommandLines[] = {
    {{}},
    {{"r"}},
    {{"w", "/dev/rtc0"}},
    {{"w", "/dev/rtc0", "2024/03/05"}},  // no time: the usage, nothing read past the arguments
    {{"w", "/dev/rtc0", "2024/03/05", "07:08:09", "extra"}},
    {{"r", "/dev/rtc0", "a", "b", "c"}},
    {{"x", "/dev/rtc0"}},
    {{"R", "/dev/rtc0"}},
    {{"read", "/dev/rtc0"}},
};

class WrongCommandLine : public Clocktool, public ::testing::WithParamInterface<CommandLine> {};

TEST_P(WrongCommandLine, PrintsTheUsageAndExitsWith1) {
    RunResult run = reader_.run("clocktool", GetParam().args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, kUsage);
    EXPECT_EQ(rtcTrace(reader_), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Arguments, WrongCommandLine, ::testing::ValuesIn(kWrongCommandLines));

// The two actions differ on purpose in this check: a failed open goes to the error stream for a
// read but to standard output for a write. Scripts that capture one stream depend on which it is.
// Error 2 is ENOENT.
TEST_F(Clocktool, AMissingDeviceIsReportedOnTheStreamOfEachAction) {
    RunResult read = reader_.run("clocktool", {"r", "/dev/rtc7"});
    EXPECT_EQ(read.status, 1);
    EXPECT_EQ(read.out, "");
    EXPECT_EQ(read.err, "open /dev/rtc7 error 2\n");
    RunResult write = reader_.run("clocktool", {"w", "/dev/rtc7", "2024/3/5", "7:8:9"});
    EXPECT_EQ(write.status, 1);
    EXPECT_EQ(write.out, "open /dev/rtc7 error 2\n");
    EXPECT_EQ(write.err, "");
}

TEST_F(Clocktool, ARefusedReadIsReported) {
    // Makes the read request itself fail after the device has been opened. EIO is 5, the number
    // expected in the message.
    reader_.setFaults("ioctl rtc 80247009 EIO\n");
    RunResult read = reader_.run("clocktool", {"r", "/dev/rtc0"});
    EXPECT_EQ(read.status, 1);
    EXPECT_EQ(read.out, "");
    EXPECT_EQ(read.err, "ioctl RTC_RD_TIME error 5\n");
}

// A driver whose year field is near INT_MAX: the printed year is the true sum, not a wrapped one.
TEST_F(Clocktool, AYearFieldNearIntMaxIsPrintedInFull) {
    // The tool adds 1900 to the field. INT_MAX, 2147483647, gives 2147485547, and 2147481748 gives
    // 2147483648, the first sum that no longer fits a 32-bit int.
    const struct {
        const char* field;
        const char* line;
    } cases[] = {{"2147483647", "2147485547/03/05 07:08:"},
                 {"2147481748", "2147483648/03/05 07:08:"}};
    for (const auto& c : cases) {
        reader_.setFaults(std::string("rtc year ") + c.field + "\n");
        RunResult read = reader_.run("clocktool", {"r", "/dev/rtc0"});
        EXPECT_EQ(read.status, 0) << c.field;
        // The prefix of 23 characters holds the ten-digit year and the rest of the line up to the
        // seconds, which may have moved on.
        EXPECT_EQ(read.out.substr(0, 23), c.line) << read.out;
        EXPECT_EQ(read.err, "") << c.field;
    }
    // Withdraws the fault, to show that it changed only what was reported and not the stored
    // clock.
    reader_.setFaults("");
    expectReads(reader_.run("clocktool", {"r", "/dev/rtc0"}), kSetTime);
}

TEST_F(Clocktool, EachNodeKeepsItsOwnClock) {
    // Adds a second clock node to the reader's root. Setting it to a year far from that of rtc0
    // makes any sharing between the two visible.
    reader_.writeFile("/dev/rtc1", "");
    ASSERT_EQ(reader_.run("clocktool", {"w", "/dev/rtc1", "2040/6/1", "0:0:0"}).err, "");
    expectReads(reader_.run("clocktool", {"r", "/dev/rtc1"}), secondsOf("2040/06/01 00:00:00\n"));
    expectReads(reader_.run("clocktool", {"r", "/dev/rtc0"}), kSetTime);
}

TEST(RtcInit, RefusesATimeTheClockCannotHold) {
    EmuReader scratch;
    // The first two options are well formed but name impossible or too early dates; the others
    // break the expected form with a blank for the T, a trailing Z or plain words.
    for (const char* option :
         {"--rtc=2023-02-29T00:00:00", "--rtc=1969-12-31T23:59:59", "--rtc=2024-03-05 07:08:09",
          "--rtc=2024-03-05T07:08:09Z", "--rtc=yesterday"}) {
        RunResult init =
            EmuReader::runCommand({e2e::emulatorPath(), "init", scratch.root() + "/new", option});
        EXPECT_NE(init.status, 0) << option;
        EXPECT_NE(init.err, "") << option;
        // Clears what a refused init may have left, so that the next option is not refused merely
        // because the directory exists.
        EmuReader::runCommand({"/bin/rm", "-rf", scratch.root() + "/new"});
    }
}

}  // namespace
