// SIM information: usbfactory runs "getsim.sh" from its PATH; these tests put their own script
// there, and the emulator's own one.

#include <gtest/gtest.h>

#include "FactoryFixture.h"

namespace factory_test {
namespace {

using factory::Reply;

// Runs one SIM request against a new reader whose getsim.sh has the given body; the script is in
// place before the service starts. The version request afterwards shows that the service outlived
// the script's output. It uses EXPECT because gtest's fatal ASSERT macros cannot be used in a
// function that returns a value.
Reply simWithScript(const std::string& body) {
    FactoryReader device;
    device.putScript("getsim.sh", body);
    device.start();
    Reply reply = device.client().sim();
    EXPECT_EQ(device.client().version(1).kind, Reply::Payload) << "service still answers";
    return reply;
}

// Builds the expected payload: words at offsets 0, 16 and 32, with zeros between. Nothing is cut
// here, so callers pass words that already fit; a longer first word would be overwritten from
// offset 16.
Bytes slots(const std::string& first, const std::string& second, const std::string& third) {
    Bytes expected(factory::kSimInfoSize, 0);
    std::copy(first.begin(), first.end(), expected.begin());
    std::copy(second.begin(), second.end(), expected.begin() + 16);
    std::copy(third.begin(), third.end(), expected.begin() + 32);
    return expected;
}

TEST(SimInfo, ThreeWordsFillTheirSlots) {
    const std::string third = "1234567890123456789012345";  // 25 characters: cut to 20
    // Spaces, tabs, newlines and empty lines must all separate words alike, so each body gives the
    // same three fields.
    const struct {
        const char* what;
        std::string body;
    } cases[] = {
        {"one line", "echo 'abc defg " + third + "'\n"},
        {"three lines", "printf 'abc\\ndefg\\n" + third + "\\n'\n"},
        {"blanks around", "printf '  abc\\t\\tdefg   \\n\\n " + third + "'\n"},
    };
    for (const auto& c : cases) {
        Reply reply = simWithScript(c.body);
        ASSERT_EQ(reply.kind, Reply::Payload) << c.what;
        EXPECT_EQ(reply.payload, slots("abc", "defg", third.substr(0, 20))) << c.what;
    }
}

// The 20 characters fill offsets 0 to 19, so "QRST" lands in slot 2. Then "xy" and its NUL
// overwrite offsets 16 to 18, leaving only the "T" at 19.
TEST(SimInfo, LongFirstWordRunsIntoTheSecondSlot) {
    Reply reply = simWithScript("echo ABCDEFGHIJKLMNOPQRST xy z\n");
    ASSERT_EQ(reply.kind, Reply::Payload);
    Bytes expected = slots("ABCDEFGHIJKLMNOP", "xy", "z");
    // The rest of slot 2 after the second word's NUL keeps the first word's characters.
    expected[16 + 3] = 'T';
    EXPECT_EQ(reply.payload, expected);
}

// The last case also exits with 3, yet the answer is the same as for two words alone.
TEST(SimInfo, TooFewWordsAnswerMinusFive) {
    const struct {
        const char* what;
        const char* body;
    } cases[] = {
        {"two words", "echo one two\n"},
        {"nothing", "exit 0\n"},
        {"failing script", "echo one two; exit 3\n"},
    };
    for (const auto& c : cases) {
        Reply reply = simWithScript(c.body);
        ASSERT_EQ(reply.kind, Reply::Result) << c.what;
        EXPECT_EQ(reply.result, factory::kResultTooFewSimFields) << c.what;
    }
}

TEST(SimInfo, MissingScriptAnswersMinusFive) {
    FactoryReader device;
    device.putScript("not-getsim.sh", "echo a b c\n");  // PATH without a getsim.sh
    device.start();
    Reply reply = device.client().sim();
    ASSERT_EQ(reply.kind, Reply::Result);
    EXPECT_EQ(reply.result, factory::kResultTooFewSimFields);
}

TEST(SimInfo, OverlongWordsAreCutNotOverrun) {
    // The format pads 7 to 300 digits, so the first slot sees only zeros.
    Reply reply = simWithScript("printf '%0300d b c\\n' 7\n");
    ASSERT_EQ(reply.kind, Reply::Payload);
    EXPECT_EQ(textOf(Bytes(reply.payload.begin(), reply.payload.begin() + 16)),
              std::string(16, '0'));
}

TEST(SimInfo, EmulatorScriptPrintsTheFieldsGivenAtInit) {
    FactoryReader device({"--sim=310150123456789 15551234567 89014103211118510720"});
    // Set before the start so that the service inherits this PATH.
    device.reader().addEnv(std::string("PATH=") + FACTORY_SCRIPTS_DIR + ":/usr/bin:/bin");
    device.start();
    Reply reply = device.client().sim();
    ASSERT_EQ(reply.kind, Reply::Payload);
    // The third field is exactly 20 characters, the longest that stays uncut.
    EXPECT_EQ(reply.payload, slots("310150123456789", "15551234567", "89014103211118510720"));
}

}  // namespace
}  // namespace factory_test
