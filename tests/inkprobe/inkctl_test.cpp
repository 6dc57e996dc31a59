// Controller access, register dump and the inkreg command line against a simulated controller.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "DumpFixture.h"
#include "FakeBroadsheet.h"
#include "bs_access.h"
#include "bs_regdump.h"
#include "inkreg_cmd.h"

namespace {

using namespace inkprobe_test;

// Gives the braced list a function call around it: the macros would split their arguments at
// commas that stand in braces alone.
std::vector<BusRequest> reqs(std::initializer_list<BusRequest> list) {
    return list;
}

// A register read is command 0x0010, the register number and a data read; a write is command
// 0x0011, the number and the value. The last block checks that each basic call makes exactly one
// request.
TEST(ControllerAccess, RegisterReadAndWriteAreExactRequestSequences) {
    {
        FakeBroadsheet bs;
        bs.regs[0x0000] = 0x1234;
        EXPECT_EQ(readreg(0x0000), 0x1234u);
        EXPECT_EQ(bs.requests, reqs({{0xFE01, 0x0010}, {0xFE02, 0x0000}, {0xFE03, 0}}));
    }
    {
        FakeBroadsheet bs;
        writereg(0x0204, 0x0039);
        EXPECT_EQ(bs.requests, reqs({{0xFE01, 0x0011}, {0xFE02, 0x0204}, {0xFE02, 0x0039}}));
        EXPECT_EQ(bs.regs[0x0204], 0x0039u);
    }
    {
        FakeBroadsheet bs;
        wait_hrdy(200);
        command(0x0037);
        write_data(0xBEEF);
        read_data();
        EXPECT_EQ(bs.requests,
                  reqs({{0xFE04, 200}, {0xFE01, 0x0037}, {0xFE02, 0xBEEF}, {0xFE03, 0}}));
    }
}

// A driver on which every request fails, as with "/dev/fb0" missing.
struct DeadBus : FbController {
    // Installs itself and keeps the controller that was active before, which the destructor puts
    // back. Instances must therefore end in reverse order of creation, as scoped objects do.
    DeadBus() : previous(set_fb_controller(this)) {}
    ~DeadBus() override { set_fb_controller(previous); }
    int request(uint32_t, unsigned long) override {
        // Counts attempts, so a test can tell whether the caller stopped after the first failure.
        ++count;
        return -1;
    }
    FbController* previous;
    int count = 0;
};

TEST(ControllerAccess, FailedDriverReadsAllOnes) {
    DeadBus bus;
    // The failure value -1 comes back as an unsigned number with all bits set. All three requests
    // are still made; the first failure does not cut the read short.
    EXPECT_EQ(readreg(0x0000), 0xFFFFFFFFu);
    EXPECT_EQ(bus.count, 3);
}

// The dump function of each group of kGroups.
void (*const kDumps[])() = {read_sysconfig,    read_clkconfig, read_compconfig, read_memctrlconfig,
                            read_hostifconfig, read_spiconfig, read_i2cconfig};

// Four digits are a minimum: 0x39 gives "0039", while 0xFFFFFFFF prints all eight.
std::string hex4(unsigned value) {
    char text[16];
    snprintf(text, sizeof text, "%04X", value);
    return text;
}

// Expected text of one group with every register holding value(reg).
template <typename Value>
std::string expectedGroup(const DumpGroup& g, Value value) {
    std::string text = std::string("\n") + g.heading + "\n";
    for (size_t i = 0; i < g.count; ++i) {
        text += g.lines[i].label + hex4(value(g.lines[i].reg)) + "\n";
    }
    return text;
}

size_t column_after_tabs(const std::string& label) {
    size_t column = 0;
    for (char c : label) {
        // A tab moves to the next multiple of 8, and from a multiple it moves a full 8: column 5
        // goes to 8, column 8 goes to 16.
        column = c == '\t' ? (column / 8 + 1) * 8 : column + 1;
    }
    return column;
}

TEST(RegisterDump, LabelsPutValuesAtTheirColumns) {
    for (const DumpGroup& g : kGroups) {
        for (size_t i = 0; i < g.count; ++i) {
            // Values line up at column 48, except for two registers, whose values stand at 64 and
            // 56.
            size_t expected = g.lines[i].reg == 0x0140 ? 64 : g.lines[i].reg == 0x0216 ? 56 : 48;
            EXPECT_EQ(column_after_tabs(g.lines[i].label), expected) << g.lines[i].label;
        }
    }
}

TEST(RegisterDump, EachGroupPrintsItsRegistersInOrderAndWritesNothing) {
    // Derives the value from the register number, so a value printed beside the wrong label shows
    // up: 0x0204 holds 0xA204.
    auto value = [](unsigned reg) { return reg == 0x0004 ? 0x0039u : 0xA000u | reg; };
    for (size_t n = 0; n < 7; ++n) {
        // kGroups and kDumps are matched by index, so a new group must take the same place in
        // both.
        const DumpGroup& g = kGroups[n];
        FakeBroadsheet bs;
        for (size_t i = 0; i < g.count; ++i) {
            bs.regs[g.lines[i].reg] = value(g.lines[i].reg);
        }
        testing::internal::CaptureStdout();
        kDumps[n]();
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, expectedGroup(g, value)) << g.heading;

        std::vector<unsigned> order;
        for (size_t i = 0; i < g.count; ++i) {
            order.push_back(g.lines[i].reg);
        }
        EXPECT_EQ(bs.reg_reads, order) << g.heading;
        EXPECT_TRUE(bs.reg_writes.empty()) << g.heading;
        // Three requests make one register read; any extra wait or command would break this count.
        EXPECT_EQ(bs.requests.size(), 3 * g.count) << g.heading;
    }
}

TEST(RegisterDump, FailedDeviceValuesPrintInFull) {
    DeadBus bus;
    testing::internal::CaptureStdout();
    read_compconfig();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\n<Component Configuration Registers>\n"
              "Peripheral Device Configuraion (Read/Write)\tFFFFFFFF\n");
}

// Leading blanks, a 0x prefix and trailing text are accepted, signs are not. The limit is on the
// value, not the length: "000000001" is 1, while "123456789" needs more than 32 bits. "0x" counts
// as the digit 0 followed by trailing text.
TEST(InkregOperand, ParsesLikeTheHexConversion) {
    struct Case {
        const char* text;
        int result;
        uint32_t value;
    };
    const Case cases[] = {
        {"204", 0, 0x204},
        {"0x1A", 0, 0x1A},
        {"0X1a", 0, 0x1A},
        {"1a", 0, 0x1A},
        {"  \t1A", 0, 0x1A},
        {"1Azz", 0, 0x1A},
        {"0", 0, 0},
        {"0x", 0, 0},
        {"ffffFFFF", 0, 0xFFFFFFFF},
        {"000000001", 0, 1},
        {"", -1, 0},
        {"zz", -1, 0},
        {"-1", -1, 0},
        {"+1a", -1, 0},
        {"123456789", -1, 0},
        {"0x100000000", -1, 0},
        {" ", -1, 0},
    };
    for (const Case& c : cases) {
        // A marker that no accepted case yields, so a write to the output on rejection is seen.
        uint32_t value = 0x5555;
        EXPECT_EQ(parse_hex_operand(c.text, &value), c.result) << '"' << c.text << '"';
        if (c.result == 0) {
            EXPECT_EQ(value, c.value) << '"' << c.text << '"';
        } else {
            EXPECT_EQ(value, 0x5555u) << "rejected operand changed the value: " << c.text;
        }
    }
}

struct InkregRun {
    int status;
    std::string out;
    std::string err;
};

InkregRun runInkreg(std::vector<std::string> args) {
    // The program name goes in before any pointer is taken, since inserting moves the strings that
    // argv points into.
    args.insert(args.begin(), "inkreg");
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(&arg[0]);
    }
    // The closing null is not counted in argc, which is taken from args.
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int status = inkreg_run(static_cast<int>(args.size()), argv.data());
    std::string out = testing::internal::GetCapturedStdout();
    return {status, out, testing::internal::GetCapturedStderr()};
}

TEST(InkregCommand, ReadAndWriteLines) {
    {
        FakeBroadsheet bs;
        bs.regs[0x0000] = 0x0300;
        InkregRun r = runInkreg({"r", "0"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "read reg 0000 = 0300\n");
        EXPECT_EQ(bs.requests, reqs({{0xFE01, 0x0010}, {0xFE02, 0x0000}, {0xFE03, 0}}));
    }
    {
        FakeBroadsheet bs;
        InkregRun r = runInkreg({"w", "204", "39"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "write reg 0204 = 0039\n");
        EXPECT_EQ(bs.requests, reqs({{0xFE01, 0x0011}, {0xFE02, 0x0204}, {0xFE02, 0x0039}}));
    }
    for (const char* operand : {"0x1A", "0X1a", "1a"}) {
        FakeBroadsheet bs;
        // A value wider than 16 bits prints in full, in lower case, while the register number is
        // padded to four digits.
        bs.regs[0x001A] = 0x12345;
        InkregRun r = runInkreg({"r", operand});
        EXPECT_EQ(r.out, "read reg 001a = 12345\n") << operand;
    }
    {
        DeadBus bus;
        EXPECT_EQ(runInkreg({"r", "0"}).out, "read reg 0000 = ffffffff\n");
    }
}

// Words after "d" are ignored. The expected text stops before the seventh group of kGroups, and
// the search for "I2C" confirms that it is left out.
TEST(InkregCommand, DumpPrintsSixGroupsWithoutTheThermalSensor) {
    FakeBroadsheet bs;
    InkregRun r = runInkreg({"d", "extra", "args"});
    EXPECT_EQ(r.status, 0);
    std::string expected;
    for (size_t i = 0; i < 6; ++i) {
        expected += expectedGroup(kGroups[i], [&bs](unsigned reg) { return bs.regs[reg]; });
    }
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.out.find("I2C"), std::string::npos);
}

// The status of a run counts the failed requests of that run only, not those of an earlier one.
TEST(InkregCommand, StatusCountsTheFailuresOfItsOwnRun) {
    {
        DeadBus bus;
        // One register read makes three requests and all of them fail, so the status is 3.
        EXPECT_EQ(runInkreg({"r", "0"}).status, 3);
    }
    FakeBroadsheet bs;
    EXPECT_EQ(runInkreg({"r", "0"}).status, 0);
    EXPECT_EQ(runInkreg({"w", "204", "39"}).status, 0);
}

// An unknown command gives status 1 without the usage text; a missing or unreadable operand gives
// 2 with it. The letter is case-sensitive and must stand alone, so "D" and "read" are unknown.
TEST(InkregCommand, RefusedCommandLinesTouchNothing) {
    struct Case {
        std::vector<std::string> args;
        int status;
        bool usage;
    };
    const Case cases[] = {
        {{"x"}, 1, false},
        {{"D"}, 1, false},
        {{"read", "0"}, 1, false},
        {{}, 2, true},
        {{"r"}, 2, true},
        {{"w", "204"}, 2, true},
        {{"r", "zz"}, 2, true},
        {{"w", "204", "g"}, 2, true},
        {{"w", "-1", "1"}, 2, true},
    };
    for (const Case& c : cases) {
        FakeBroadsheet bs;
        InkregRun r = runInkreg(c.args);
        std::string line = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(r.status, c.status) << line;
        EXPECT_EQ(r.out, "") << line;
        EXPECT_EQ(r.err.find("usage: inkreg") == 0, c.usage) << line << ": " << r.err;
        // Operands must be checked before the first request: "w 204 g" has a good register but
        // must not start a write.
        EXPECT_TRUE(bs.requests.empty()) << line;
    }
}

}  // namespace
