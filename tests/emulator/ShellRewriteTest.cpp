#include "ShellRewrite.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// Each call counts its programs' runs afresh.
std::string rewrite(const std::string& command, const std::string& faults = "") {
    std::map<std::string, long> runs;
    return emu::rewriteCommand(command, emu::Faults::parse(faults),
                               [&](const std::string& program) { return ++runs[program]; });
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

// "at K": only the Kth run of the program, counted across the commands of one faults file.
TEST(ShellRewrite, CommandFaultAtARunReplacesThatRunOnly) {
    const std::string mount = "/bin/mount -t cramfs /dev/mtdblock2 /opt1/keys";
    const struct {
        const char* faults;
        std::vector<std::string> expected;  // the rewrite of the first, second, third mount
    } cases[] = {
        {"command mount exit 1 at 1", {" (exit 1) ", mount, mount}},
        {"command mount exit at 2", {mount, " (exit 1) ", mount}},
        {"command mount exit 32 at 1\ncommand mount kill at 3",
         {" (exit 32) ", mount, " kill -KILL $$ "}},
        {"command mount exit 1 at x", {mount, mount, mount}},
        {"command umount exit 1 at 1", {mount, mount, mount}},
    };
    for (const auto& c : cases) {
        const emu::Faults faults = emu::Faults::parse(c.faults);
        std::map<std::string, long> runs;
        const emu::RunCount count = [&](const std::string& program) { return ++runs[program]; };
        for (size_t run = 0; run < c.expected.size(); ++run) {
            EXPECT_EQ(emu::rewriteCommand(mount, faults, count), c.expected[run])
                << c.faults << ", run " << run + 1;
        }
    }
    // The runs of each program count on their own: the umount between is not a mount.
    const emu::Faults faults = emu::Faults::parse("command mount exit 1 at 2");
    std::map<std::string, long> runs;
    const emu::RunCount count = [&](const std::string& program) { return ++runs[program]; };
    EXPECT_EQ(emu::rewriteCommand(mount + "; /bin/umount /opt1/keys", faults, count),
              mount + "; /bin/umount /opt1/keys");
    EXPECT_EQ(emu::rewriteCommand("/bin/umount /opt1/keys; " + mount, faults, count),
              "/bin/umount /opt1/keys; (exit 1) ");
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
