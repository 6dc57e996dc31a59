/*
 * Table-driven checks of the hex, printable-text and number helpers, covering both the accepted
 * forms and the promise that a refused parse leaves the caller's output alone.
 */
#include <gtest/gtest.h>

#include "HexText.h"

namespace {

TEST(HexText, ParsesEvenHexOfEitherCaseAndRefusesTheRest) {
    const struct {
        const char* text;
        bool ok;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"", true, {}},
        {"00ff7A", true, {0x00, 0xFF, 0x7A}},
        {"0123456789ABCDEF", true, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}},
        {"abc", false, {}},
        {"0g", false, {}},
        {"12 4", false, {}},
        {"0x12", false, {}},
    };
    for (const auto& c : cases) {
        // The marker byte shows both effects: success must replace it rather than append to it,
        // and failure must leave it in place.
        std::vector<uint8_t> out = {0xEE};
        EXPECT_EQ(factory::parseHex(c.text, out), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(out, c.bytes) << c.text;
        } else {
            EXPECT_EQ(out, std::vector<uint8_t>{0xEE}) << "output changed on " << c.text;
        }
    }
}

TEST(HexText, HexOfBytesIsUpperCaseWithoutSeparators) {
    EXPECT_EQ(factory::toHex({0x00, 0xAB, 0x0F, 0xF0}), "00AB0FF0");
    EXPECT_EQ(factory::toHex({}), "");
}

// A backslash is escaped too, as \x5C, so text that already looks like an escape stays
// distinguishable from a real one.
TEST(HexText, PrintableTextStopsAtNulAndEscapesTheRest) {
    EXPECT_EQ(factory::printableText({'A', 'B', 0, 'C'}), "AB");
    EXPECT_EQ(factory::printableText({'a', 0x01, 0xFF, '\\', '\n'}), "a\\x01\\xFF\\x5C\\x0A");
    EXPECT_EQ(factory::printableText({}), "");
}

// A leading zero does not mean octal: "010" is 10, while "0x10" is 16. The limit itself is
// accepted and one more is refused.
TEST(HexText, UnsignedNumbersWithinALimit) {
    const struct {
        const char* text;
        unsigned long limit;
        bool ok;
        unsigned long value;
    } cases[] = {
        {"0", 255, true, 0},
        {"255", 255, true, 255},
        {"256", 255, false, 0},
        {"0x10", 255, true, 16},
        {"010", 255, true, 10},
        {"-1", 255, false, 0},
        {"+1", 255, false, 0},
        {"", 255, false, 0},
        {"1x", 255, false, 0},
        {" 1", 255, false, 0},
        {"4294967295", 0xFFFFFFFFul, true, 0xFFFFFFFFul},
        {"99999999999999999999999", 0xFFFFFFFFul, false, 0},
    };
    for (const auto& c : cases) {
        // A start value that no row expects reveals a write on failure.
        unsigned long value = 12345;
        EXPECT_EQ(factory::parseUnsigned(c.text, c.limit, value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : 12345ul) << c.text;
    }
}

}  // namespace
