// reader-emu mount / umount: the emulated cramfs mount of a partition by extraction.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FactoryFixture.h"
#include "TempDir.h"

namespace factory_test {
namespace {

// Exactly 32 characters, and the tests compare it whole with what the mounted serial file holds,
// so no padding or terminator may appear there.
const std::string kSerial = "MOUNT-TEST-SERIAL-0123456789ABCD";

// Lists a reader directory through the host's ls. Because the output is captured rather than shown
// on a terminal, each name stands on its own line, and -A adds dot files but not "." and "..".
// Only standard output is returned, so a directory that ls cannot open gives "" just as an empty
// one does.
std::string listing(const e2e::EmuReader& reader, const std::string& readerDir) {
    return e2e::EmuReader::runCommand({"/bin/ls", "-A", reader.hostPath(readerDir)}).out;
}

TEST(EmulatedMount, ExtractsTheImageAndUnmountsItAgain) {
    e2e::EmuReader reader({"--serial=" + kSerial, "--writeid=0011223344556677"});
    e2e::RunResult mount = reader.emu("mount", {"cramfs", "/dev/mtdblock2", "/opt1/keys"});
    ASSERT_EQ(mount.status, 0) << mount.err;
    EXPECT_EQ(mount.err, "") << "the erased rest of the partition is no part of the image";
    EXPECT_EQ(listing(reader, "/opt1/keys"), "data\nserial\n");
    EXPECT_EQ(reader.readFile("/opt1/keys/serial"), kSerial);
    // The 16 hex digits of --writeid are stored as 8 raw bytes, not as text.
    EXPECT_EQ(reader.readFile("/opt1/keys/data").size(), 8u);

    // Repeating the same mount must be refused with status 32 and leave the first mount in place,
    // since the umount below still has to succeed.
    e2e::RunResult again = reader.emu("mount", {"cramfs", "/dev/mtdblock2", "/opt1/keys"});
    EXPECT_EQ(again.status, 32);
    EXPECT_EQ(again.err, "mount: /opt1/keys: /dev/mtdblock2 already mounted on /opt1/keys.\n");

    e2e::RunResult umount = reader.emu("umount", {"/opt1/keys"});
    EXPECT_EQ(umount.status, 0) << umount.err;
    EXPECT_EQ(listing(reader, "/opt1/keys"), "");
    // The first umount has dropped the mount, so naming the same directory again is an error, not
    // a silent success.
    e2e::RunResult twice = reader.emu("umount", {"/opt1/keys"});
    EXPECT_EQ(twice.status, 32);
    EXPECT_EQ(twice.err, "umount: /opt1/keys: not mounted.\n");

    // Mounted again after the unmount; unmounted by naming the device.
    EXPECT_EQ(reader.emu("mount", {"cramfs", "/dev/mtdblock2", "/opt1/keys"}).status, 0);
    EXPECT_EQ(reader.emu("umount", {"/dev/mtdblock2"}).status, 0);
    EXPECT_EQ(listing(reader, "/opt1/keys"), "");
}

TEST(EmulatedMount, FailsLikeMountOnWhatHoldsNoCramfs) {
    // With neither serial nor write ID given, the key partition is left erased, so even the
    // correct device and directory in the first case find no cramfs.
    e2e::EmuReader reader;
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"cramfs", "/dev/mtdblock2", "/opt1/keys"},
         "mount: /opt1/keys: wrong fs type, bad option, bad superblock on /dev/mtdblock2, missing "
         "codepage or helper program, or other error.\n"},
        {{"cramfs", "/dev/mtdblock1", "/opt1/keys"},
         "mount: /opt1/keys: wrong fs type, bad option, bad superblock on /dev/mtdblock1, missing "
         "codepage or helper program, or other error.\n"},
        {{"ext2", "/dev/mtdblock2", "/opt1/keys"},
         "mount: /opt1/keys: unknown filesystem type 'ext2'.\n"},
        {{"cramfs", "/dev/mtdblock7", "/opt1/keys"},
         "mount: /opt1/keys: special device /dev/mtdblock7 does not exist.\n"},
        {{"cramfs", "/dev/mtdblock2", "/opt1/nothere"},
         "mount: /opt1/nothere: mount point does not exist.\n"},
        {{"cramfs", "/dev/mtdblock2", "/proc/mtd"},
         "mount: /proc/mtd: mount point is not a directory.\n"},
    };
    // All cases share one reader, so a failed mount that left files behind would show in the
    // listing of its own case and spoil the later ones.
    for (const auto& c : cases) {
        e2e::RunResult run = reader.emu("mount", c.args);
        EXPECT_EQ(run.status, 32) << c.args[1];
        EXPECT_EQ(run.err, c.message);
        EXPECT_EQ(listing(reader, "/opt1/keys"), "");
    }
    // The mount table must be as empty as the directory: a failure may not leave an entry that
    // blocks a later mount.
    EXPECT_EQ(reader.readFile("/.emu/mounts"), "");
    // A missing operand gives status 1, which keeps a usage error apart from the 32 of a mount
    // that was tried and failed.
    EXPECT_EQ(reader.emu("mount", {"cramfs", "/dev/mtdblock2"}).status, 1) << "bad usage";
}

TEST(EmulatedMount, NeverReachesOutsideTheRoot) {
    // The serial puts a valid image on the partition, so the first refusal below cannot be blamed
    // on an erased device.
    e2e::EmuReader reader({"--serial=" + kSerial});
    e2e::RunResult dir = reader.emu("mount", {"cramfs", "/dev/mtdblock2", "/../../.."});
    EXPECT_EQ(dir.status, 32);
    e2e::RunResult device = reader.emu("mount", {"cramfs", "/../../../dev/null", "/opt1/keys"});
    EXPECT_EQ(device.status, 32);
    // A relative path with more ".." steps than the root is likely to be deep must not lead umount
    // to a host directory.
    e2e::RunResult relative = reader.emu("umount", {"../../../../../../tmp"});
    EXPECT_EQ(relative.status, 32);
    EXPECT_EQ(reader.readFile("/.emu/mounts"), "");
}

TEST(EmulatedMount, CoversAndRestoresWhatTheMountPointHeld) {
    e2e::EmuReader reader({"--serial=" + kSerial});
    // One file shares its name with a file of the image and the other does not, which tells
    // covering apart from merging: "other" has to vanish while mounted and "serial" has to show
    // the image's content.
    reader.writeFile("/opt1/keys/serial", "left before the mount");
    reader.writeFile("/opt1/keys/other", "x");
    ASSERT_EQ(reader.emu("mount", {"cramfs", "/dev/mtdblock2", "/opt1/keys"}).status, 0);
    // Only a serial was given at init, so the image holds no data file.
    EXPECT_EQ(listing(reader, "/opt1/keys"), "serial\n");
    EXPECT_EQ(reader.readFile("/opt1/keys/serial"), kSerial);
    ASSERT_EQ(reader.emu("umount", {"/opt1/keys"}).status, 0);
    // Both earlier files return, and the one with the shared name has its old text, not the
    // image's.
    EXPECT_EQ(listing(reader, "/opt1/keys"), "other\nserial\n");
    EXPECT_EQ(reader.readFile("/opt1/keys/serial"), "left before the mount");
}

// The unmount removes what the mount point holds, a link without what it points at.
TEST(EmulatedMount, UnmountRemovesALinkNotWhatItPointsAt) {
    e2e::EmuReader reader({"--serial=" + kSerial});
    ASSERT_EQ(reader.emu("mount", {"cramfs", "/dev/mtdblock2", "/opt1/keys"}).status, 0);
    // The target directory is a sibling of nothing in the mount point; it is reached only through
    // the links made below.
    const std::string outside = reader.scratch() + "/outside";
    ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
    writeFile(outside + "/kept", "kept");
    ASSERT_EQ(::symlink(outside.c_str(), reader.hostPath("/opt1/keys/link").c_str()), 0);
    // A second link sits one level down, so the removal has to descend into real directories and
    // still not follow links at any depth.
    ASSERT_EQ(::mkdir(reader.hostPath("/opt1/keys/deeper").c_str(), 0755), 0);
    ASSERT_EQ(
        ::symlink((outside + "/kept").c_str(), reader.hostPath("/opt1/keys/deeper/file").c_str()),
        0);
    ASSERT_EQ(reader.emu("umount", {"/opt1/keys"}).status, 0);
    EXPECT_EQ(listing(reader, "/opt1/keys"), "");
    EXPECT_EQ(readFile(outside + "/kept"), "kept");
}

TEST(EmulatedInit, CreatesThePartitionsListingAndModel) {
    e2e::EmuReader reader({"--model=PX-9000"});
    EXPECT_EQ(reader.readFile("/proc/mtd"),
              "dev:    size   erasesize  name\n"
              "mtd0: 00040000 00020000 \"Bootloader\"\n"
              "mtd1: 00200000 00020000 \"Kernel\"\n"
              "mtd2: 00040000 00020000 \"Keys\"\n"
              "mtd3: 00020000 00020000 \"Info\"\n");
    // The same sizes as in the listing above, indexed by partition number: mtd0 is 0x40000 bytes,
    // which is two erase blocks of 0x20000.
    const size_t sizes[] = {0x40000, 0x200000, 0x40000, 0x20000};
    for (int i = 0; i < 3; ++i) {  // mtd3 belongs to the information block's model too
        const std::string image = reader.readFile("/dev/mtd" + std::to_string(i));
        EXPECT_EQ(image.size(), sizes[i]) << i;
        EXPECT_EQ(image.find_first_not_of('\xFF'), std::string::npos) << "erased mtd" << i;
        EXPECT_EQ(reader.readFile("/dev/mtdblock" + std::to_string(i)), image) << "one image";
    }
    EXPECT_EQ(reader.readFile("/dev/mtd3").size(), sizes[3]);
    std::string model = reader.readFile("/opt1/info/model");
    ASSERT_GE(model.size(), 32u);
    // The explicit length 8 keeps the NUL after the seven characters of the name; without it the
    // string would end before the NUL.
    EXPECT_EQ(model.substr(0, 8), std::string("PX-9000\0", 8));
    EXPECT_TRUE(reader.exists("/opt1/keys"));
    EXPECT_TRUE(reader.exists("/tmp"));

    // Runs init directly to see its exit status and message; three digits are too few for a write
    // ID.
    e2e::RunResult bad = e2e::EmuReader::runCommand(
        {e2e::emulatorPath(), "init", reader.root() + "/.emu/second", "--writeid=123"});
    EXPECT_NE(bad.status, 0);
    EXPECT_NE(bad.err.find("--writeid takes 16 hex digits"), std::string::npos) << bad.err;
}

TEST(EmulatedPartition, OpensNeverTruncateAPartition) {
    e2e::EmuReader reader({"--serial=" + kSerial});
    // Taken before the write, so that every byte past the five written can be compared.
    const std::string before = reader.readFile("/dev/mtd2");
    // emu_probe opens its file with O_CREAT | O_TRUNC, as a careless writer would.
    e2e::RunResult run = reader.run("emu_probe", {"write", "/dev/mtdblock2", "hello"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    const std::string after = reader.readFile("/dev/mtd2");
    // Stops the test here if the file was cut, because substr(5) throws on a string shorter than
    // five bytes.
    ASSERT_EQ(after.size(), 0x40000u);
    EXPECT_EQ(after.substr(0, 5), "hello");
    EXPECT_EQ(after.substr(5), before.substr(5));
}

}  // namespace
}  // namespace factory_test
