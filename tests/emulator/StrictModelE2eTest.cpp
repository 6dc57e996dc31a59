// The emulator as strict as the hardware: a client that skips a busy poll, misreads a request's
// result, ignores a failed request or breaks the bus protocol is caught. Each case also shows
// the client looking right where the emulator was kinder (busy bits off, no chosen result).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/harness/EmuHarness.h"

namespace {

using e2e::EmuReader;
using e2e::RunResult;

RunResult wrongClient(const EmuReader& reader, const std::string& mode) {
    return reader.run("wrong_client", {mode});
}

bool hasLine(const std::vector<std::string>& lines, const std::string& fragment) {
    for (const std::string& line : lines) {
        if (line.find(fragment) != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST(StrictModel, ClientThatSkipsABusyPollReadsWrongData) {
    struct Case {
        const char* mode;
        const char* right;     // what the client prints when every command completes at once
        const char* protocol;  // the protocol error the strict model records
    } cases[] = {
        {"skip-spi-poll", "id 20 20 14\n", "protocol-error fb0 FE02 0000 spi-busy"},
        {"skip-hrdy-wait", "reg 0204 = 0011\n", "protocol-error fb0 FE01 0011 controller-busy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        EmuReader instant({"--busy-polls=0"});
        RunResult kind = wrongClient(instant, c.mode);
        EXPECT_EQ(kind.status, 0) << kind.err;
        EXPECT_EQ(kind.out, c.right);
        EXPECT_TRUE(instant.protocolErrors().empty());

        EmuReader strict;
        RunResult caught = wrongClient(strict, c.mode);
        EXPECT_EQ(caught.status, 0) << caught.err;
        EXPECT_NE(caught.out, c.right);
        EXPECT_TRUE(hasLine(strict.protocolErrors(), c.protocol));
    }
}

TEST(StrictModel, ChosenResultsExposeAWrongTestOfTheResult) {
    EmuReader reader;
    reader.setTrace("fb0");
    RunResult right = wrongClient(reader, "power-nonzero");
    EXPECT_EQ(right.status, 0);
    EXPECT_EQ(right.out, "power on\n");

    // A positive result is a success of the power request; the client calls it a failure.
    reader.setFaults("result fb0 46F6 1\n");
    reader.writeFile("/.emu/power", "sleep\n");
    RunResult wrong = wrongClient(reader, "power-nonzero");
    EXPECT_EQ(wrong.status, 1);
    EXPECT_EQ(wrong.out, "power on failed\n");
    EXPECT_EQ(reader.readFile("/.emu/power"), "on\n") << "the request did its work";
    EXPECT_TRUE(hasLine(reader.traceLines(), " fb0 46F6 0001 1"));

    // Any non-zero result of the screen information is a failure that fills nothing; the client
    // that looks for a negative one goes on with an empty record.
    reader.setFaults("");
    EXPECT_EQ(wrongClient(reader, "info-negative").out, "memory 614400\n");
    reader.setFaults("result fb0 4602 1\n");
    RunResult trusted = wrongClient(reader, "info-negative");
    EXPECT_EQ(trusted.status, 0);
    EXPECT_EQ(trusted.out, "memory 0\n");
}

TEST(StrictModel, RequestsFailedByAFaultAreTracedWithTheirError) {
    EmuReader reader;
    reader.setTrace("fb0");
    reader.setFaults("ioctl fb0 FE02 EIO\n");
    RunResult run = wrongClient(reader, "ignore-failure");
    EXPECT_EQ(run.out, "written\n");
    const std::vector<std::string> lines = reader.traceLines();
    EXPECT_TRUE(hasLine(lines, " fb0 FE01 0011 0"));
    EXPECT_TRUE(hasLine(lines, " fb0 FE02 0204 -1:EIO"));
    EXPECT_TRUE(hasLine(lines, " fb0 FE02 0011 -1:EIO"));

    // Other devices' failed requests too.
    reader.setTrace("rtc");
    reader.setFaults("ioctl rtc * EINVAL\n");
    reader.clearTrace();
    reader.run("clocktool", {"r", "/dev/rtc0"});
    EXPECT_TRUE(hasLine(reader.traceLines(), " rtc 80247009 - -1:EINVAL"));
}

TEST(StrictModel, WordsTheControllerCannotTakeAreProtocolErrors) {
    struct Case {
        const char* mode;
        const char* protocol;
    } cases[] = {
        {"wide-value", "protocol-error fb0 FE02 10039 above-16-bits"},
        {"extra-word", "protocol-error fb0 FE02 0001 extra-data-word"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        EmuReader reader;
        RunResult run = wrongClient(reader, c.mode);
        // The register takes the value as the old model did; only the trace tells.
        EXPECT_EQ(run.out, "reg 0204 = 0039\n");
        EXPECT_EQ(reader.protocolErrors().size(), 1u);
        EXPECT_TRUE(hasLine(reader.protocolErrors(), c.protocol));
    }
}

// A program that misuses the device in a loop traces its first errors and a line that says the
// rest were not traced; a child made by fork traces its own.
TEST(StrictModel, ProtocolErrorsOfAProcessEndAtTheirLimit) {
    EmuReader reader;
    RunResult run = wrongClient(reader, "extra-words");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "reg 0204 = 0039\n");
    const std::vector<std::string> errors = reader.protocolErrors();
    ASSERT_EQ(errors.size(), 1002u);
    const std::string parent = errors[0].substr(0, errors[0].find(' '));
    size_t extra = 0;
    size_t more = 0;
    size_t child = 0;
    for (const std::string& line : errors) {
        const bool ofParent = line.substr(0, line.find(' ')) == parent;
        if (ofParent &&
            line.find(" protocol-error fb0 FE02 0001 extra-data-word") != std::string::npos) {
            ++extra;
        } else if (ofParent &&
                   line.find(" protocol-error fb0 - - more-not-traced") != std::string::npos) {
            ++more;
        } else if (!ofParent && line.find(" protocol-error fb0 FE02 0002 extra-data-word") !=
                                    std::string::npos) {
            ++child;
        }
    }
    EXPECT_EQ(extra, 1000u);
    EXPECT_EQ(more, 1u);
    EXPECT_EQ(child, 1u);
}

// The framebuffer memory is a device, not a file: mappings and writes end at its end, an open
// never empties it, and the request numbers are the driver's alone. Each client below gets what
// the driver gives it (on a plain file it would get "map ok", 4 and 4 bytes, a length of 0).
TEST(StrictModel, FramebufferMemoryIsNoFile) {
    EmuReader reader;
    const std::string before = reader.readFile("/dev/fb0");
    const struct {
        const char* mode;
        const char* out;
    } cases[] = {
        {"map-long", "map Invalid argument\n"},
        {"map-past", "map Invalid argument\n"},
        {"write-past", "write 2, then -1 No space left on device; length 614400 of 614400\n"},
        {"open-trunc", "open ok; length 614400 of 614400\n"},
        {"sized-info", "info -1 Inappropriate ioctl for device\n"},
    };
    for (const auto& c : cases) {
        RunResult r = wrongClient(reader, c.mode);
        EXPECT_EQ(r.status, 0) << c.mode << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << c.mode;
    }
    const std::string after = reader.readFile("/dev/fb0");
    EXPECT_EQ(after.size(), before.size());
    EXPECT_TRUE(after.size() == before.size() &&
                after.compare(0, after.size() - 2, before, 0, before.size() - 2) == 0)
        << "the memory changed below the two bytes written at its end";
}

}  // namespace
