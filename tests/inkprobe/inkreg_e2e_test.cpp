// inkreg on an emulated reader: exact output and the requests behind it.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "DumpFixture.h"
#include "FbTrace.h"
#include "e2e/harness/EmuHarness.h"

namespace {

using namespace inkprobe_test;

// "%04X" and "%04x" of a value.
std::string upperHex(unsigned long value) {
    // "%04" sets a minimum width, so 0x1A gives "001A" while 0xFFFFFFFF keeps its eight digits. An
    // unsigned long of 64 bits needs 16 digits and the terminator, which fits in 32.
    char text[32];
    snprintf(text, sizeof text, "%04lX", value);
    return text;
}

std::string lowerHex(unsigned long value) {
    char text[32];
    snprintf(text, sizeof text, "%04lx", value);
    return text;
}

class Inkreg : public testing::Test {
  protected:
    // Tracing has to be on before the first run, because requests() can only parse what the reader
    // has logged.
    void SetUp() override { reader.setTrace("fb0"); }
    void TearDown() override {
        EXPECT_TRUE(reader.protocolErrors().empty())
            << testing::PrintToString(reader.protocolErrors());
    }
    // Parses the whole trace afresh on each call. The trace spans runs, so a test that counts the
    // requests of a later run calls clearTrace() first.
    std::vector<FbRequest> requests() const { return fbRequests(reader.traceLines()); }
    e2e::EmuReader reader;
};

TEST_F(Inkreg, DumpPrintsSixGroupsWithTheValuesRead) {
    e2e::RunResult r = reader.run("inkreg", {"d"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<RegisterAccess> reads = registerAccesses(requests());

    std::string expected;
    std::vector<unsigned> order;
    // n counts across all groups and is not reset per group, so that it stays in step with the
    // flat list of reads.
    size_t n = 0;
    for (size_t g = 0; g < 6; ++g) {
        expected += std::string("\n") + kGroups[g].heading + "\n";
        for (size_t i = 0; i < kGroups[g].count; ++i, ++n) {
            order.push_back(kGroups[g].lines[i].reg);
            // A short trace must not index past the end of reads. The 0 only keeps the loop going,
            // and the comparison of readOrder with order then reports the missing read.
            unsigned long value = n < reads.size() ? reads[n].value : 0;
            expected += kGroups[g].lines[i].label + upperHex(value) + "\n";
        }
    }
    EXPECT_EQ(r.out, expected);
    std::vector<unsigned> readOrder;
    for (const RegisterAccess& a : reads) {
        EXPECT_FALSE(a.write) << "the dump writes register " << upperHex(a.reg);
        readOrder.push_back(a.reg);
    }
    EXPECT_EQ(readOrder, order);
    // Each register read costs three requests, so any extra request fails here even if the printed
    // text is right.
    EXPECT_EQ(requests().size(), 3 * order.size());
    EXPECT_EQ(r.out.find("I2C"), std::string::npos);
}

TEST_F(Inkreg, ReadAndWriteIssueExactlyTheirThreeRequests) {
    e2e::RunResult r = reader.run("inkreg", {"r", "0"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<FbRequest> reqs = requests();
    ASSERT_EQ(reqs.size(), 3u);
    // A read sends 0x0010 with 0xFE01, the register number with 0xFE02, and takes the value from
    // 0xFE03. A write differs in sending 0x0011 first and its value as a second 0xFE02.
    EXPECT_EQ(reqs[0], (FbRequest{0, 0xFE01, false, 0x0010, 0}));
    EXPECT_EQ(reqs[1], (FbRequest{0, 0xFE02, false, 0x0000, 0}));
    EXPECT_EQ(reqs[2], (FbRequest{0, 0xFE03, false, 0, 0}));
    // The expected text is built from the traced result, so the test does not depend on what the
    // emulated register holds.
    EXPECT_EQ(r.out,
              "read reg 0000 = " + lowerHex(static_cast<unsigned long>(reqs[2].result)) + "\n");

    reader.clearTrace();
    // Operands are hexadecimal: "204" must arrive as 0x0204 and "39" as 0x0039.
    r = reader.run("inkreg", {"w", "204", "39"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "write reg 0204 = 0039\n");
    reqs = requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0], (FbRequest{0, 0xFE01, false, 0x0011, 0}));
    EXPECT_EQ(reqs[1], (FbRequest{0, 0xFE02, false, 0x0204, 0}));
    EXPECT_EQ(reqs[2], (FbRequest{0, 0xFE02, false, 0x0039, 0}));

    // The controller keeps the register from one run to the next.
    r = reader.run("inkreg", {"r", "204"});
    EXPECT_EQ(r.out, "read reg 0204 = 0039\n");
}

TEST_F(Inkreg, OperandFormsNameTheSameRegister) {
    for (const char* operand : {"0x1A", "0X1a", "1a"}) {
        reader.clearTrace();
        e2e::RunResult r = reader.run("inkreg", {"r", operand});
        // The prefix up to and including "= " is 16 characters long. The value after it is left
        // out of the comparison.
        EXPECT_EQ(r.out.substr(0, 16), "read reg 001a = ") << operand;
        std::vector<FbRequest> reqs = requests();
        ASSERT_EQ(reqs.size(), 3u) << operand;
        EXPECT_EQ(reqs[1].arg, 0x001Au) << operand;
    }
}

TEST_F(Inkreg, RefusedCommandsPrintNothingOnStdoutAndMakeNoRequest) {
    struct Case {
        std::vector<std::string> args;
        int status;
        bool usage;
    };
    // An unknown command exits with 1 and no usage text; a missing or malformed operand, or no
    // command at all, exits with 2 and the usage text.
    const Case cases[] = {
        {{"x"}, 1, false},       {{}, 2, true},          {{"r"}, 2, true},
        {{"w", "204"}, 2, true}, {{"r", "q1"}, 2, true},
    };
    for (const Case& c : cases) {
        reader.clearTrace();
        e2e::RunResult r = reader.run("inkreg", c.args);
        std::string name = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(r.status, c.status) << name;
        EXPECT_EQ(r.out, "") << name;
        // rfind with position 0 matches only at the start of stderr. Comparing with c.usage works
        // both ways, so "x" fails if it does print the usage text.
        EXPECT_EQ(r.err.rfind("usage: inkreg", 0) == 0, c.usage) << name << ": " << r.err;
        EXPECT_TRUE(requests().empty()) << name;
    }
}

// Every value reads as all ones, and the run fails (exit 3): those are not the device's values.
TEST_F(Inkreg, MissingDeviceReadsAllOnesAndFails) {
    reader.setFaults("missing /dev/fb0\n");
    e2e::RunResult r = reader.run("inkreg", {"r", "0"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "read reg 0000 = ffffffff\n");

    r = reader.run("inkreg", {"d"});
    EXPECT_EQ(r.status, 3);
    size_t lines = 0, ones = 0;
    for (size_t at = r.out.find('\n'); at != std::string::npos; at = r.out.find('\n', at + 1)) {
        ++lines;
        // The dump begins with a newline, so the first position is 0 and at - 8 would wrap around;
        // the at >= 8 test guards the compare.
        ones += at >= 8 && r.out.compare(at - 8, 8, "FFFFFFFF") == 0;
    }
    // The terms are the registers in each of the six groups, 33 in total, which makes 33 + 12 = 45
    // lines.
    EXPECT_EQ(ones, 5u + 6u + 1u + 6u + 11u + 4u);
    EXPECT_EQ(lines, ones + 12u);  // an empty line and a heading per group

    r = reader.run("inkreg", {"w", "204", "39"});
    EXPECT_EQ(r.status, 3);
    // The write line is still printed when the device is missing, so only the exit status tells
    // the failure.
    EXPECT_EQ(r.out, "write reg 0204 = 0039\n");
}

}  // namespace
