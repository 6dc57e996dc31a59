// The clock setting: the program's monotonic and wall clocks and each of its sleeps, timers and
// time limits run N times faster, so its bounded waits end sooner while it counts them in full.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness/EmuHarness.h"

namespace {

using e2e::EmuReader;
using e2e::RunResult;

// Every wait of the probe, every timer's time left and the wall clock's moves.
constexpr int kProbeLines = 29;

// The probe's waits of SECONDS each, bounded: a wait the clock does not run faster takes the
// host's time, and the probe is killed after kBoundSeconds.
RunResult probe(EmuReader& reader, long seconds, const std::vector<std::string>& more = {}) {
    constexpr int kBoundSeconds = 20;
    std::vector<std::string> args = {std::to_string(seconds)};
    args.insert(args.end(), more.begin(), more.end());
    return reader.wait(reader.start("clock_probe", args), kBoundSeconds);
}

// The seconds the probe counted for each of its waits of the given length.
void expectWaitsCounted(const RunResult& run, long seconds) {
    EXPECT_EQ(run.status, 0) << run.err << run.out;
    std::istringstream lines(run.out);
    std::string what;
    long counted = 0;
    int waits = 0;
    while (lines >> what >> counted && what != "rtc-set") {
        if (what.size() > 5 && what.compare(what.size() - 5, 5, "-left") == 0) {
            // Read just after the timer was set: the program's clock runs on meanwhile (at rate
            // 1000 a millisecond of a slow host is a second), but a timer left unscaled would
            // read next to nothing.
            EXPECT_LE(counted, seconds) << what << ":\n" << run.out;
            EXPECT_GE(counted, (seconds + 1) / 2) << what << " reads the host's time left:\n"
                                                  << run.out;
        } else {
            EXPECT_GE(counted, seconds) << what << " ended before its time:\n" << run.out;
        }
        ++waits;
    }
    EXPECT_EQ(waits, kProbeLines) << run.out;
}

// Waits of 60 s each: at 1000 times the pace they take 1.6 s of host time,
// where the test's own time-out would end them at the host's pace.
TEST(ProgramClock, RunsFasterByTheInitSetting) {
    EmuReader reader({"--clock-rate=1000"});
    expectWaitsCounted(probe(reader, 60), 60);
}

TEST(ProgramClock, RunsFasterForOneRunByTheEnvironment) {
    EmuReader reader;
    reader.addEnv("READER_EMU_CLOCK_RATE=1000");
    expectWaitsCounted(probe(reader, 60), 60);
}

// The RTC keeps the host's pace: a time set by a program whose clock ran far ahead is what the
// next run reads.
TEST(ProgramClock, LeavesTheRtcAtTheHostsPace) {
    EmuReader reader({"--clock-rate=1000"});
    RunResult set = probe(reader, 60, {"set-rtc"});
    expectWaitsCounted(set, 60);
    EXPECT_NE(set.out.find("\nrtc-set 0\n"), std::string::npos) << set.out;
    RunResult read = reader.run("clocktool", {"r", "/dev/rtc0"});
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out.substr(0, 17), "2024/03/05 07:08:") << read.out;
}

// POSIX timers do not run faster: a program that arms one is refused the fast clock, and runs at
// the host's pace.
TEST(ProgramClock, RefusesTheRateToAProgramWithAPosixTimer) {
    EmuReader fast({"--clock-rate=1000"});
    RunResult refused = probe(fast, 60, {"posix-timer"});
    EXPECT_EQ(refused.status, 125);
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find("reader-emu: timer_settime does not run faster with the fast clock "
                               "(rate 1000); run this program at --clock-rate=1"),
              std::string::npos)
        << refused.err;
    EmuReader hostPace;
    RunResult run = probe(hostPace, 0, {"posix-timer"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "posix-timer 0\n");
}

TEST(ProgramClock, KeepsTheHostsPaceByDefault) {
    EmuReader reader;
    expectWaitsCounted(probe(reader, 0), 0);
}

TEST(ProgramClock, InitRefusesARateOutOfRange) {
    for (const char* rate : {"0", "-5", "100001", "fast", ""}) {
        SCOPED_TRACE(rate);
        std::string root = EmuReader().root() + "-rate";
        RunResult made = EmuReader::runCommand(
            {e2e::emulatorPath(), "init", root, std::string("--clock-rate=") + rate});
        EXPECT_EQ(made.status, 2);
        EXPECT_NE(made.err.find("--clock-rate takes a number from 1 to 100000"), std::string::npos)
            << made.err;
        EmuReader::runCommand({"/bin/rm", "-rf", root});
    }
}

}  // namespace
