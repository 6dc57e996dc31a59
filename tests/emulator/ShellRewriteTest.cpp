#include "ShellRewrite.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string rewrite(const std::string& command, const std::string& faults = "") {
    return emu::rewriteCommand(command, emu::Faults::parse(faults));
}

// Inside the sealed reader the kernel resolves paths and finds the stand-ins: the line runs as
// the program wrote it.
TEST(ShellRewrite, LeavesPathsAndProgramsToTheKernel) {
    for (const char* line :
         {"rm -rf /tmp/key /tmp/key.img", "cp /opt1/keys/data key/data",
          "/usr/bin/cmp key.img /dev/mtd2", "rm -rf ${D:-/tmp}/x",
          "/bin/mount -t cramfs /dev/mtdblock2 /opt1/keys", "timeout 5 /bin/umount /opt1/keys",
          "/sbin/mkcramfs key key.img", "dd if=/dev/mtd2 of=/tmp/copy", "echo 'a;b' > /tmp/x"}) {
        EXPECT_EQ(rewrite(line), line);
    }
}

TEST(ShellRewrite, KeepsTheDeviceLengthOnRawWrites) {
    EXPECT_EQ(rewrite("/bin/dd if=key.img of=/dev/mtd2"),
              "/bin/dd if=key.img of=/dev/mtd2 conv=notrunc");
    EXPECT_EQ(rewrite("dd if=key.img of=//dev/./mtd2"),
              "dd if=key.img of=//dev/./mtd2 conv=notrunc");
    EXPECT_EQ(rewrite("dd if=/dev/mtd2 of=/tmp/copy"), "dd if=/dev/mtd2 of=/tmp/copy");
}

TEST(ShellRewrite, CommandFaultsReplaceOnlyTheNamedProgram) {
    EXPECT_EQ(rewrite("/sbin/mkcramfs key key.img", "command mkcramfs exit 1"), " (exit 1) ");
    EXPECT_EQ(rewrite("/bin/dd if=key.img of=/dev/mtd2", "command dd kill"), " kill -KILL $$ ");
    EXPECT_EQ(rewrite("rm -rf /tmp/key", "command dd kill"), "rm -rf /tmp/key");
    EXPECT_EQ(rewrite("a | openssl x", "command openssl exit 3"), "a | (exit 3) ");
    EXPECT_EQ(rewrite("echo 'a;dd' ; dd of=/x", "command dd exit 2"), "echo 'a;dd' ; (exit 2) ");
}

// A count that is no number lets nothing through (run on a reader: PreloadTest).
TEST(ShellRewrite, CutShortRawWriteCopiesItsFirstBytesAndFails) {
    EXPECT_EQ(rewrite("/bin/dd if=/tmp/key.img of=/dev/mtd2", "command dd cut 1000"),
              " (/bin/dd if=/tmp/key.img of=/dev/mtd2 conv=notrunc iflag=count_bytes count=1000; "
              "exit 1) ");
    EXPECT_EQ(rewrite("dd if=a of=/tmp/b", "command dd cut x"),
              " (dd if=a of=/tmp/b iflag=count_bytes count=0; exit 1) ");
}

}  // namespace
