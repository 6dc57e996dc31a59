// The trace parser the end-to-end tests read the emulator's device trace with.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TraceLine.h"

namespace {

TEST(TraceLine, ReadsEveryFieldOfTheDeviceAsked) {
    // The mtd2 line must drop out, so three of the four remain, in order. Requests come with and
    // without 0x and in both letter cases.
    std::vector<TraceLine> lines =
        parseTrace({"41 fb0 FE02 0140 0", "41 mtd2 0x4D01 - 3", "42 fb0 0x46f6 0001 -1:EIO",
                    "43 fb0 4698 mode=1,partial=0 width=1024 7"},
                   "fb0");
    // Stops here on a wrong count, as the checks below index the list.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].pid, 41);
    EXPECT_EQ(lines[0].device, "fb0");
    EXPECT_EQ(lines[0].request, 0xFE02u);
    EXPECT_EQ(lines[0].arg, "0140");
    EXPECT_EQ(lines[0].result, 0);
    EXPECT_EQ(lines[0].error, "");
    EXPECT_EQ(lines[1].request, 0x46F6u);
    EXPECT_EQ(lines[1].result, -1);
    EXPECT_EQ(lines[1].error, "EIO");
    EXPECT_EQ(lines[2].arg, "mode=1,partial=0 width=1024") << "an argument keeps its blanks";
    EXPECT_EQ(lines[2].result, 7);
}

TEST(TraceLine, LeavesOutLinesThatDoNotParse) {
    // In the second entry the PID is missing, so FE02 is taken for the device and does not match.
    // 41 fb0 FE02 0140 has one field too few, :EIO has no number before its colon, and fb00 shows
    // that the device must match whole, not by prefix.
    const std::vector<std::string> broken = {"",
                                             "fb0 FE02 0140 0",
                                             "41 fb0",
                                             "41 fb0 FE02",
                                             "41 fb0 FE02 0140",
                                             "x41 fb0 FE02 0140 0",
                                             "41 fb0 FG02 0140 0",
                                             "41 fb0 0x 0140 0",
                                             "41 fb0 FE02 0140 0x",
                                             "41 fb0 FE02 0140 :EIO",
                                             "41 fb00 FE02 0140 0"};
    for (const std::string& line : broken) {
        EXPECT_TRUE(parseTrace({line}, "fb0").empty()) << "'" << line << "'";
    }
}

}  // namespace
