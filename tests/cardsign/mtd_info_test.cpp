// Selection of the "Info" partition from the /proc/mtd listing.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "mtd_info.h"

namespace {

struct LineCase {
    const char* line;
    bool counts;
    int number;
};

TEST(ParseInfoLine, CountsOnlyMtdLinesWithTheQuotedLabelAndAColon) {
    const LineCase cases[] = {
        {"mtd3: 00020000 00020000 \"Info\"\n", true, 3},
        {"mtd12: 00020000 00020000 \"Info\"", true, 12},
        {"mtd0: 00020000 00020000 \"Info\"\n", true, 0},
        {"mtd3: 00020000 00020000 Info\n", false, 0},       // label without its quotes
        {"mtd3: 00020000 00020000 \"Info2\"\n", false, 0},  // another label
        {"mtd3: 00020000 00020000 \"info\"\n", false, 0},   // case matters
        {" mtd3: 00020000 00020000 \"Info\"\n", false, 0},  // must begin with mtd
        {"dev:    size   erasesize  name\n", false, 0},
        {"mtd3 00020000 00020000 \"Info\"\n", false, 0},  // no colon
        {"mtdx: 00020000 00020000 \"Info\"\n", true, 0},  // no number: not greater than 0
        {"mtd-4: 00020000 00020000 \"Info\"\n", true, -4},
        {"mtd99999999999: 0 0 \"Info\"\n", true, -1},  // does not fit an int
        {"mtd7: \"Info\" \"Keys\"\n", true, 7},
    };
    for (const LineCase& c : cases) {
        int number = 12345;
        EXPECT_EQ(parse_info_line(c.line, &number), c.counts) << c.line;
        if (c.counts) {
            EXPECT_EQ(number, c.number) << c.line;
        }
    }
}

int findIn(const std::string& listing) {
    std::string copy = listing;  // fmemopen wants a writable buffer
    FILE* stream = fmemopen(&copy[0], copy.size(), "r");
    EXPECT_NE(stream, nullptr);
    if (stream == nullptr) {
        return -2;
    }
    int number = find_info_no(stream);
    std::fclose(stream);
    return number;
}

const char kHeader[] = "dev:    size   erasesize  name\n";

TEST(FindInfoNo, TakesTheFirstInfoLineWithANumberAboveZero) {
    const struct {
        std::string listing;
        int number;
    } cases[] = {
        {std::string(kHeader) + "mtd0: 00040000 00020000 \"Bootloader\"\n"
                                "mtd3: 00020000 00020000 \"Info\"\n",
         3},
        {std::string(kHeader) + "mtd0: 00040000 00020000 \"Info\"\n"
                                "mtd2: 00020000 00020000 \"Info\"\n"
                                "mtd3: 00020000 00020000 \"Info\"\n",
         2},
        {std::string(kHeader) + "mtd3: 00020000 00020000 Info\n", -1},
        {std::string(kHeader) + "mtd0: 00020000 00020000 \"Info\"\n", -1},
        {"", -1},
        {"mtd5: 00020000 00020000 \"Info\"", 5},  // last line without a line end
    };
    for (const auto& c : cases) {
        EXPECT_EQ(findIn(c.listing), c.number) << c.listing;
    }
}

TEST(FindInfoNo, ReadsLinesOfAtMost1022Characters) {
    // A 1022-character piece ends a line; what follows is read as the next line.
    std::string padding(1022 - 4, 'x');
    EXPECT_EQ(findIn("mtd4" + padding + "mtd6: 0 0 \"Info\"\n"), 6);
    // The label lies past the first 1022 characters of the line: that piece does not count.
    EXPECT_EQ(findIn("mtd4:" + std::string(1100, ' ') + "\"Info\"\n"), -1);
    // Exactly 1022 characters before the line end: still one line.
    std::string line = "mtd3: \"Info\"";
    line += std::string(1022 - line.size(), ' ');
    EXPECT_EQ(findIn(line + "\n"), 3);
}

}  // namespace
