// The clock setting: the program's monotonic clock and each of its sleeps run N times faster,
// so its bounded waits end sooner while it counts them in full.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "e2e/harness/EmuHarness.h"

namespace {

using e2e::EmuReader;
using e2e::RunResult;

// The seconds the probe counted for each of its ten waits of the given length.
void expectWaitsCounted(const RunResult& run, long seconds) {
    ASSERT_EQ(run.status, 0) << run.err;
    std::istringstream lines(run.out);
    std::string what;
    long counted = 0;
    int waits = 0;
    while (lines >> what >> counted) {
        EXPECT_GE(counted, seconds) << what << " ended before its time:\n" << run.out;
        ++waits;
    }
    EXPECT_EQ(waits, 10) << run.out;
}

// Ten waits of 60 s each: at 1000 times the pace they take 0.6 s of host time,
// where the test's own time-out would end them at the host's pace.
TEST(ProgramClock, RunsFasterByTheInitSetting) {
    EmuReader reader({"--clock-rate=1000"});
    expectWaitsCounted(reader.run("clock_probe", {"60"}), 60);
}

TEST(ProgramClock, RunsFasterForOneRunByTheEnvironment) {
    EmuReader reader;
    reader.addEnv("READER_EMU_CLOCK_RATE=1000");
    expectWaitsCounted(reader.run("clock_probe", {"60"}), 60);
}

TEST(ProgramClock, KeepsTheHostsPaceByDefault) {
    EmuReader reader;
    expectWaitsCounted(reader.run("clock_probe", {"0"}), 0);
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
