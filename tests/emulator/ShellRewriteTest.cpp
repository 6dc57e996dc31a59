#include "ShellRewrite.h"

#include <unistd.h>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "TempDir.h"

namespace {

const emu::EmuRoot root("/r");
const std::string tool = "/bin/reader-emu";

std::string rewrite(const std::string& command, const std::string& faults = "") {
    return emu::rewriteCommand(command, root, tool, emu::Faults::parse(faults));
}

TEST(ShellRewrite, MapsReaderPathsWhereverTheyStand) {
    EXPECT_EQ(rewrite("rm -rf /tmp/key /tmp/key.img"), "rm -rf '/r'/tmp/key '/r'/tmp/key.img");
    EXPECT_EQ(
        rewrite("openssl sha1 -binary /tmp/.hoge2 | openssl rsautl -sign -inkey /tmp/.hoge1 "
                "> /tmp/.hoge3"),
        "openssl sha1 -binary '/r'/tmp/.hoge2 | openssl rsautl -sign -inkey '/r'/tmp/.hoge1 > "
        "'/r'/tmp/.hoge3");
    EXPECT_EQ(rewrite("cp /opt1/keys/data key/data"), "cp '/r'/opt1/keys/data key/data");
    EXPECT_EQ(rewrite("/usr/bin/cmp key.img /dev/mtd2"), "/usr/bin/cmp key.img '/r'/dev/mtd2");
    // Paths that are not the reader's (the root's own files among them) stay as they are.
    EXPECT_EQ(rewrite("cat /etc/hostname /r/tmp/x"), "cat /etc/hostname /r/tmp/x");
    // A path is normalised before it is mapped.
    EXPECT_EQ(rewrite("rm -rf //tmp/key /./opt1/x /etc/../tmp/y"),
              "rm -rf '/r'/tmp/key '/r'/opt1/x '/r'/tmp/y");
    EXPECT_EQ(rewrite("cat /tmp/../etc/hostname"), "cat /tmp/../etc/hostname");
    EXPECT_EQ(rewrite("getsim.sh"), "getsim.sh");
}

TEST(ShellRewrite, RunsTheEmulatorInPlaceOfMountAndUmount) {
    EXPECT_EQ(rewrite("/bin/mount -t cramfs /dev/mtdblock2 /opt1/keys"),
              " '/bin/reader-emu' mount '/r' cramfs /dev/mtdblock2 /opt1/keys ");
    EXPECT_EQ(rewrite("/bin/umount /opt1/keys"), " '/bin/reader-emu' umount '/r' /opt1/keys ");
    // Without the emulator's command the host's mount still never runs.
    EXPECT_EQ(
        emu::rewriteCommand("mount -t cramfs /dev/mtdblock2 /opt1/keys", root, "", emu::Faults()),
        " false ");
}

// A dd onto a device runs under the emulator, so that its writes reach the device model; without
// the tool its paths are mapped. Either way it keeps the device's length.
TEST(ShellRewrite, KeepsTheDeviceLengthOnRawWrites) {
    EXPECT_EQ(rewrite("/bin/dd if=key.img of=/dev/mtd2"),
              " '/bin/reader-emu' run '/r' -- /bin/dd if=key.img of=/dev/mtd2 conv=notrunc");
    EXPECT_EQ(emu::rewriteCommand("/bin/dd if=key.img of=/dev/mtd2", root, "", emu::Faults()),
              "/bin/dd if=key.img of='/r'/dev/mtd2 conv=notrunc");
    EXPECT_EQ(rewrite("dd if=/dev/mtd2 of=/tmp/copy"), "dd if='/r'/dev/mtd2 of='/r'/tmp/copy");
}

TEST(ShellRewrite, KeepsTheDeviceLengthOnRawWrites_NonCanonical) {
    EXPECT_EQ(emu::rewriteCommand("dd if=key.img of=//dev/./mtd2", root, "", emu::Faults()),
              "dd if=key.img of='/r'/dev/mtd2 conv=notrunc");
}

TEST(ShellRewrite, BuildsCramfsImagesWithUtilLinux) {
    std::string line = rewrite("/sbin/mkcramfs key key.img");
    EXPECT_NE(line.find("mkfs.cramfs key key.img"), std::string::npos) << line;
    EXPECT_EQ(line.find("/sbin/mkcramfs"), std::string::npos) << line;
}

TEST(ShellRewrite, CommandFaultsReplaceOnlyTheNamedProgram) {
    EXPECT_EQ(rewrite("/sbin/mkcramfs key key.img", "command mkcramfs exit 1"), " (exit 1) ");
    EXPECT_EQ(rewrite("/bin/dd if=key.img of=/dev/mtd2", "command dd kill"), " kill -KILL $$ ");
    EXPECT_EQ(rewrite("rm -rf /tmp/key", "command dd kill"), "rm -rf '/r'/tmp/key");
    EXPECT_EQ(rewrite("a | openssl x", "command openssl exit 3"), "a | (exit 3) ");
}

// Run through the shell: the partition gets the first N bytes and keeps its length, and the
// command fails; a count that is no number lets nothing through.
TEST(ShellRewrite, CutShortRawWriteStoresItsFirstBytesAndFails) {
    const TempDir dir("shell-rewrite");
    ASSERT_FALSE(dir.path().empty());
    const emu::EmuRoot scratch(dir.path());
    ASSERT_EQ(::mkdir((scratch.dir() + "/tmp").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((scratch.dir() + "/dev").c_str(), 0755), 0);
    const std::string image(4096, 'A');
    const std::string erased(8192, '\xFF');
    writeFile(scratch.map("/tmp/key.img"), image);
    const struct {
        const char* fault;
        size_t reaching;
    } cases[] = {{"command dd cut 1000", 1000}, {"command dd cut 0", 0}, {"command dd cut x", 0}};
    for (const auto& c : cases) {
        writeFile(scratch.map("/dev/mtd2"), erased);
        // Without the tool: dd writes the partition's file itself.
        const std::string line = emu::rewriteCommand("/bin/dd if=/tmp/key.img of=/dev/mtd2",
                                                     scratch, "", emu::Faults::parse(c.fault));
        int status = std::system((line + " 2>/dev/null").c_str());
        ASSERT_TRUE(WIFEXITED(status)) << line;
        EXPECT_EQ(WEXITSTATUS(status), 1) << line;
        EXPECT_EQ(readFile(scratch.map("/dev/mtd2")),
                  image.substr(0, c.reaching) + erased.substr(c.reaching))
            << c.fault;
    }
}

TEST(ShellRewrite, LeavesQuotedSeparatorsInsideTheirSegment) {
    EXPECT_EQ(rewrite("echo 'a;b' > /tmp/x"), "echo 'a;b' > '/r'/tmp/x");
}

// The shell reads the root as one word in every quoting context: what it runs is checked by
// running it (printf prints each argument on its own line).
TEST(ShellRewrite, QuotesTheRootWhereverAPathStands) {
    const std::string dir = "/r o'q\"$(touch INJECTED)`x`\\";
    const emu::EmuRoot odd(dir);
    // printed: the line the shell prints, ROOT standing for the root.
    const struct {
        const char* command;
        const char* printed;
    } cases[] = {
        {"printf '%s\\n' /tmp/a", "ROOT/tmp/a"},
        {"printf '%s\\n' \"/tmp/a b\"", "ROOT/tmp/a b"},
        {"printf '%s\\n' '/tmp/a b'", "ROOT/tmp/a b"},
        {"printf '%s\\n' of=/dev/mtd2", "of=ROOT/dev/mtd2"},
        {"printf '%s\\n' \"x y\"/tmp/a", "x yROOT/tmp/a"},
    };
    for (const auto& c : cases) {
        std::string line = emu::rewriteCommand(c.command, odd, tool, emu::Faults());
        std::string printed;
        FILE* shell = ::popen(line.c_str(), "r");
        ASSERT_NE(shell, nullptr);
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, shell) != nullptr) {
            printed += buffer;
        }
        EXPECT_EQ(::pclose(shell), 0) << line;
        std::string expected = c.printed;
        expected.replace(expected.find("ROOT"), 4, dir);
        EXPECT_EQ(printed, expected + "\n") << line;
    }
    EXPECT_NE(::access("INJECTED", F_OK), 0) << "a command in the root's name ran";
    EXPECT_EQ(emu::rewriteCommand("/bin/umount /opt1/keys", odd, "/bin/emu's", emu::Faults()),
              " '/bin/emu'\\''s' umount '/r o'\\''q\"$(touch INJECTED)`x`\\' /opt1/keys ");
}

}  // namespace
