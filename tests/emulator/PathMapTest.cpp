#include "PathMap.h"

#include <gtest/gtest.h>

namespace {

TEST(PathMap, ServesTheReaderNodesAndTrees) {
    const struct {
        const char* path;
        bool served;
    } cases[] = {
        {"/dev/usbpd", true},
        {"/dev/fb0", true},
        {"/dev/fb1", false},
        {"/dev/mtd2", true},
        {"/dev/mtdblock2", true},
        {"/dev/mtd", false},
        {"/dev/mtdx", false},
        {"/dev/rtc", true},
        {"/dev/rtc0", true},
        {"/dev/rtc0x", false},
        {"/dev/sdqvcard/sdqvb1", true},
        {"/dev/sdqvcards", false},
        {"/proc/mtd", true},
        {"/proc/mtdx", false},
        {"/proc/cpuinfo", false},
        {"/opt1", true},
        {"/opt1/keys/serial", true},
        {"/opt10", false},
        {"/tmp", true},
        {"/tmp/.hoge1", true},
        {"/tmpfoo", false},
        {"/usr/local/vexa/diag/x.bmp", true},
        {"/usr/local/bin", false},
        {"/dev/null", false},
        {"/dev/tty", false},
        {"/etc/passwd", false},
        {"/dev/sg0", true},
        {"/dev/sga", false},
        {"tmp/key", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(emu::isReaderPath(c.path), c.served) << c.path;
    }
    EXPECT_FALSE(emu::isReaderPath(nullptr));
}

TEST(PathMap, KnowsPathsAlreadyUnderTheRoot) {
    EXPECT_TRUE(emu::isUnderRoot("/tmp/r1/tmp/key", "/tmp/r1"));
    EXPECT_TRUE(emu::isUnderRoot("/tmp/r1", "/tmp/r1"));
    EXPECT_FALSE(emu::isUnderRoot("/tmp/r10/tmp", "/tmp/r1"));
    EXPECT_FALSE(emu::isUnderRoot("/tmp/r1", ""));
}

}  // namespace
