/*
 * Pins down the command line's help text and its number reading. Usage() is captured from standard
 * output, cut into lines and compared by line count and by a sample of lines; arg_number runs
 * through a table of texts and expected values.
 */
#include "usage.h"

#include <gtest/gtest.h>

#include <string>

#include "arg_number.h"

namespace {

TEST(UsageTest, PrintsThirtyLinesWithTheirExactText) {
    testing::internal::CaptureStdout();
    Usage();
    std::string out = testing::internal::GetCapturedStdout();
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(out.substr(start, end - start));
    }
    // start is now one past the last line end, so it equals the size only if the output ends with
    // a newline.
    EXPECT_EQ(start, out.size()) << "text after the last line end";
    ASSERT_EQ(lines.size(), 30u);
    struct Sample {
        size_t line;  // from 1
        const char* text;
    } samples[] = {
        {1, "inkpaint: mode filename|pattern|clr rot x y"},
        {2, " mode       update mode 0:clear 2:B/W 4:4gray 16:16gray "},
        {3, " filename   load bitpmap filename. set instead of pattern or clr"},
        {5, " clr        clear screen. set  instead of filename or pattern "},
        {11, " n          gray value.(0-15)"},
        {15, " x          start x "},
        {21, " draw Filled-Rectangle"},
        {28, "inkpaint: pon|poff"},
        {30, " poff       Broadsheet Power OFF"},
    };
    for (const Sample& s : samples) {
        EXPECT_EQ(lines[s.line - 1], s.text) << "line " << s.line;
    }
}

TEST(ArgNumberTest, ReadsLeadingDecimalDigitsWithSign) {
    // Text without leading digits gives 0, "0x10" stops at the x, and "010" is decimal, not octal.
    // Values beyond int are clamped to its limits. The lowest int is spelled -2147483647 - 1
    // because 2147483648 does not fit an int literal.
    struct Case {
        const char* text;
        int value;
    } cases[] = {
        {"16", 16},
        {"-3", -3},
        {"+7", 7},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {"0x10", 0},
        {"010", 10},
        {"-", 0},
        {" 5", 5},
        {"2147483647", 2147483647},
        {"99999999999", 2147483647},
        {"-99999999999", -2147483647 - 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(arg_number(c.text), c.value) << '"' << c.text << '"';
    }
}

}  // namespace
