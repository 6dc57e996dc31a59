#include "Faults.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace {

TEST(Faults, ParsesOneFaultALineWithComments) {
    emu::Faults faults = emu::Faults::parse(
        "# a comment line\n"
        "missing /dev/usbpd\n"
        "\n"
        "ioctl fb0 FE03 EIO   # trailing comment\n"
        "command * exit 2\n");
    EXPECT_TRUE(faults.has("missing", "/dev/usbpd"));
    EXPECT_FALSE(faults.has("missing", "/dev/fb0"));
    const emu::Fault* ioctl = faults.find("ioctl", "fb0");
    ASSERT_NE(ioctl, nullptr);
    EXPECT_EQ(ioctl->word(2), "FE03");
    EXPECT_EQ(ioctl->word(3), "EIO");
    EXPECT_EQ(ioctl->word(9), "");
    // A "*" target matches every target of its kind, and only of its kind.
    EXPECT_TRUE(faults.has("command", "dd"));
    EXPECT_FALSE(faults.has("ioctl", "rtc"));
}

TEST(Faults, NamesErrnoValues) {
    EXPECT_EQ(emu::errnoFromName("ENOSPC"), ENOSPC);
    EXPECT_EQ(emu::errnoFromName("EINVAL"), EINVAL);
    EXPECT_EQ(emu::errnoFromName("5"), 5);
    EXPECT_EQ(emu::errnoFromName("bogus"), EIO);
    EXPECT_EQ(emu::errnoFromName(""), EIO);
}

}  // namespace
