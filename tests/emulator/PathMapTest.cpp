#include "PathMap.h"

#include "EmuRoot.h"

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
        {"/dev/mtd3", true},
        {"/dev/mtd4", false},  // no such partition: no model serves it
        {"/dev/mtd12", false},
        {"/dev/mtdblock12", false},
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

TEST(PathMap, NormalisesAsTheKernelResolves) {
    const struct {
        const char* path;
        const char* normal;
    } cases[] = {
        {"//tmp/x", "/tmp/x"},
        {"/./tmp/x", "/tmp/x"},
        {"/tmp//./x", "/tmp/x"},
        {"/etc/../tmp/x", "/tmp/x"},
        {"/../../tmp/x", "/tmp/x"},
        {"/tmp/../etc/passwd", "/etc/passwd"},
        {"/dev/./fb0", "/dev/fb0"},
        {"/tmp/", "/tmp/"},
        {"/tmp/x/..", "/tmp/"},
        {"/dev/fb0/", "/dev/fb0/"},
        {"/", "/"},
        {"/..", "/"},
        {"a/./b", "a/b"},
        {"../x", "../x"},
        {"a/../../x", "../x"},
        {"a/..", "."},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(emu::normalisePath(c.path), c.normal) << c.path;
    }
    // A trailing slash keeps a node from standing for its device.
    EXPECT_FALSE(emu::isReaderPath(emu::normalisePath("/dev/fb0/")));
}

TEST(EmuRoot, RefusesRootsThatReaderPathsWouldReach) {
    const struct {
        const char* dir;
        bool refused;
    } cases[] = {
        {"/var/tmp/r", false},
        {"/home/u/sp ace/r$(touch INJECTED)", false},
        {"/usr/local/r", false},
        {"/tmpfoo/r", false},
        {"/tmp", true},
        {"/tmp/key", true},
        {"/tmp/a/b", true},
        {"/opt1/r", true},
        {"/usr/local/vexa/r", true},
        {"/dev/shm/r", true},
        {"/dev/sdqvcard/r", true},
        {"/proc/r", true},
        {"/sys/r", true},
        {"/", true},
        {"", true},
        {"relative/r", true},
        {"/var//tmp/r", true},
        {"/var/tmp/../../tmp/r", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(emu::EmuRoot::refusal(c.dir) != nullptr, c.refused) << c.dir;
    }
}

}  // namespace
