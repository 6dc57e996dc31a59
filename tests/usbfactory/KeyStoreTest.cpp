// Pure parts of the key-partition store: bit access, the write-ID cipher under defkey, the check
// of a key image and the judging of the commands' wait statuses. The shell path itself runs under
// the emulator only.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "LUMUSBProperty_KEO.h"
#include "TempDir.h"

namespace {

// Positions count from the most significant bit of byte 0: position n lies in byte n / 8 under the
// mask 0x80 >> (n % 8). So 12 is byte 1 with 0x80 >> 4 = 0x08, and 63 is byte 7 with 0x01. 's'
// returns 1, 'r' returns 0 and 't' returns the bit.
TEST(UsbChkbitChar, SetTestAndResetFollowTheBitOrder) {
    unsigned char bytes[8] = {};
    EXPECT_EQ(1, chkbit_char(bytes, 0, 's'));
    EXPECT_EQ(0x80, bytes[0]);
    EXPECT_EQ(1, chkbit_char(bytes, 63, 's'));
    EXPECT_EQ(0x01, bytes[7]);
    EXPECT_EQ(1, chkbit_char(bytes, 12, 's'));
    EXPECT_EQ(0x08, bytes[1]);
    EXPECT_EQ(0, chkbit_char(bytes, 1, 't'));
    EXPECT_EQ(1, chkbit_char(bytes, 0, 't'));
    EXPECT_EQ(1, chkbit_char(bytes, 12, 't'));
    EXPECT_EQ(0, chkbit_char(bytes, 0, 'r'));
    EXPECT_EQ(0x00, bytes[0]);
    EXPECT_EQ(0, chkbit_char(bytes, 0, 't'));
    // Setting a set bit or clearing a clear one changes nothing else.
    EXPECT_EQ(1, chkbit_char(bytes, 63, 's'));
    EXPECT_EQ(0, chkbit_char(bytes, 62, 'r'));
    EXPECT_EQ(0x01, bytes[7]);
}

// Ops are case-sensitive. Position 3 is a clear bit of 0xA5 and position 8 a set bit of 0xFF, so
// the 0 for position 8 shows that an unknown op does not fall through to the 't' branch.
TEST(UsbChkbitChar, OtherOpsChangeNothingAndReturnZero) {
    unsigned char bytes[2] = {0xA5, 0xFF};
    for (char op : {'x', 'S', 'T', '\0'}) {
        EXPECT_EQ(0, chkbit_char(bytes, 3, op)) << op;
        EXPECT_EQ(0, chkbit_char(bytes, 8, op)) << op;
    }
    EXPECT_EQ(0xA5, bytes[0]);
    EXPECT_EQ(0xFF, bytes[1]);
}

TEST(UsbChkbitChar, RoundTripsEveryBitOfABlock) {
    const unsigned char original[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    // The alternating start makes both ops do real work: byte 0 goes from 0xFF to 0x01 by seven
    // resets, byte 1 from 0 to 0x23 by three sets.
    unsigned char copy[8] = {0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0};
    unsigned char source[8];
    std::memcpy(source, original, 8);
    for (int i = 0; i < 64; ++i) {
        chkbit_char(copy, i, chkbit_char(source, i, 't') ? 's' : 'r');
    }
    EXPECT_EQ(0, std::memcmp(original, copy, 8));
}

TEST(UsbWriteIdCipher, EnciphersAndDecipheresBackInPlace) {
    const unsigned char plain[8] = {0x57, 0x52, 0x49, 0x54, 0x45, 0x49, 0x44, 0x31};
    unsigned char block[8];
    std::memcpy(block, plain, 8);
    ASSERT_EQ(0, keoWriteIdCipher(block, 0));
    // Without this check a cipher that did nothing would pass the round trip below.
    EXPECT_NE(0, std::memcmp(plain, block, 8));
    ASSERT_EQ(0, keoWriteIdCipher(block, 1));
    EXPECT_EQ(0, std::memcmp(plain, block, 8));
}

TEST(UsbWriteIdCipher, FailureLeavesTheBlockAsItWas) {
    unsigned char block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The direction is 0 to encipher or 1 to decipher; 7 is neither and has to be refused before
    // the block is written.
    EXPECT_EQ(-1, keoWriteIdCipher(block, 7));
    const unsigned char original[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(0, std::memcmp(original, block, 8));
}

// A key image built by util-linux mkfs.cramfs, as the platform's mkcramfs builds one.
std::vector<unsigned char> builtKeyImage() {
    const TempDir dir("keystore-test");
    const std::string& root = dir.path();
    // With an empty root the command below would work on /key and /key.img at the top of the file
    // system.
    if (root.empty()) {
        return {};
    }
    std::string mkcramfs = "mkfs.cramfs";
    // The bare name relies on PATH, which often lacks the sbin directories for ordinary users.
    // There is no break, so /sbin wins when both files are executable.
    for (const char* path : {"/usr/sbin/mkfs.cramfs", "/sbin/mkfs.cramfs"}) {
        if (::access(path, X_OK) == 0) {
            mkcramfs = path;
        }
    }
    const std::string command = "mkdir " + root + "/key && printf SERIAL-0123456789 > " + root +
                                "/key/serial && " + mkcramfs + " " + root + "/key " + root +
                                "/key.img >/dev/null";
    std::vector<unsigned char> image;
    // The steps are joined by &&, so a failure in one of them gives a nonzero status and leaves
    // the image empty, which the size assertion in the caller reports.
    if (std::system(command.c_str()) == 0) {
        const std::string bytes = readFile(root + "/key.img");
        image.assign(bytes.begin(), bytes.end());
    }
    return image;
}

TEST(UsbKeyImage, IntactOnlyWithSuperblockLengthAndChecksum) {
    const std::vector<unsigned char> image = builtKeyImage();
    ASSERT_GE(image.size(), 4096u);
    std::vector<unsigned char> partition(image);
    // The image is shorter than its partition. The 0xFF filling stands behind it as erased flash
    // would, and must not enter the checksum.
    partition.resize(0x40000, 0xFF);
    EXPECT_TRUE(keyImageIntact(partition.data(), partition.size()));

    std::vector<unsigned char> damaged(partition);
    damaged[image.size() / 2] ^= 0x01;
    EXPECT_FALSE(keyImageIntact(damaged.data(), damaged.size())) << "checksum";
    // One byte less than the image: the length in the superblock no longer fits into the data
    // given.
    EXPECT_FALSE(keyImageIntact(partition.data(), image.size() - 1)) << "cut short";
    std::vector<unsigned char> foreign(partition);
    // Offset 16 is where a cramfs superblock holds its signature text.
    foreign[16] = 'X';
    EXPECT_FALSE(keyImageIntact(foreign.data(), foreign.size())) << "signature";
    const std::vector<unsigned char> blank(0x40000, 0xFF);
    EXPECT_FALSE(keyImageIntact(blank.data(), blank.size()));
    EXPECT_FALSE(keyImageIntact(partition.data(), 10)) << "shorter than a superblock";
}

// Wait statuses as system() gives them, from real shell runs.
TEST(UsbKeyCommandStatus, JudgesNotRunAbnormalEndAndExitCode) {
    // exitCode is compared only in rows that are not abnormal; the 0 in the kill rows is a filler.
    struct Case {
        const char* command;
        bool notRun;
        bool abnormal;
        int exitCode;
    };
    // $$ is the process ID of the shell that system() started, so the shell itself dies by the
    // signal and its status carries no exit code.
    const Case cases[] = {
        {"exit 0", false, false, 0},       {"exit 1", false, false, 1},
        {"exit 32", false, false, 32},     {"kill -KILL $$", false, true, 0},
        {"kill -TERM $$", false, true, 0},
    };
    for (const Case& c : cases) {
        int status = std::system(c.command);
        EXPECT_EQ(c.notRun, keyCommandNotRun(status)) << c.command;
        EXPECT_EQ(c.abnormal, keyCommandAbnormal(status)) << c.command;
        if (!c.abnormal) {
            EXPECT_EQ(c.exitCode, keyCommandExitCode(status)) << c.command;
        }
    }
    // system() returns -1 when it could not start or wait for the shell. That is no wait status,
    // so it must count as not run and not as an abnormal end, although it does not read as a
    // normal exit either.
    EXPECT_TRUE(keyCommandNotRun(-1));
    EXPECT_FALSE(keyCommandAbnormal(-1));
}

}  // namespace
