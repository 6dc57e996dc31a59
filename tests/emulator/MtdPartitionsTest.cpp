#include <gtest/gtest.h>

#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include "deployment_settings.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "MtdPartitions.h"
#include "TempDir.h"

namespace {

using emu::MtdPartitions;

class MtdScratch : public ::testing::Test {
  protected:
    // A cramfs image of one file, built by mkfs.cramfs.
    std::string buildImage(const std::string& name, const std::string& contents) {
        const std::string tree = dir_ + "/tree";
        ::mkdir(tree.c_str(), 0700);
        writeFile(tree + "/" + name, contents);
        const std::string image = dir_ + "/image";
        EXPECT_EQ(emu::runHostProgram({emu::findHostProgram("mkfs.cramfs"), tree, image}), 0);
        return image;
    }
    TempDir temp_{"factory-mtd"};
    const std::string dir_ = temp_.path();
};

TEST(MtdPartitions, ProcMtdIsTheKernelListing) {
    EXPECT_EQ(MtdPartitions::procMtd(),
              "dev:    size   erasesize  name\n"
              "mtd0: 00040000 00020000 \"Bootloader\"\n"
              "mtd1: 00200000 00020000 \"Kernel\"\n"
              "mtd2: 00040000 00020000 \"Keys\"\n"
              "mtd3: 00020000 00020000 \"Info\"\n");
}

TEST(MtdPartitions, ServesTheFourCharacterAndBlockNodesOnly) {
    emu::DeviceModel* mtd = emu::mtdPartitionsDevice();
    for (const char* path : {"/dev/mtd0", "/dev/mtd3", "/dev/mtdblock0", "/dev/mtdblock2"}) {
        EXPECT_TRUE(mtd->serves(path)) << path;
    }
    for (const char* path : {"/dev/mtd4", "/dev/mtdblock4", "/dev/mtd", "/dev/mtd10", "/dev/mtd2ro",
                             "/proc/mtd", "/dev/mtdblock", "/dev/usbpd"}) {
        EXPECT_FALSE(mtd->serves(path)) << path;
    }
    EXPECT_TRUE(mtd->fixedSize());
}

TEST_F(MtdScratch, CramfsSizeComesFromTheSuperblockWhateverFollows) {
    const std::string image = buildImage("serial", std::string(32, 'S'));
    const std::string bytes = readFile(image);
    ASSERT_GE(bytes.size(), 76u);
    EXPECT_EQ(emu::cramfsImageSize(image), bytes.size());

    const std::string partition = dir_ + "/partition";
    writeFile(partition, bytes + std::string(0x40000 - bytes.size(), '\xFF'));
    EXPECT_EQ(emu::cramfsImageSize(partition), bytes.size()) << "erased flash after the image";
}

TEST_F(MtdScratch, NoCramfsGivesZero) {
    const std::string bytes = readFile(buildImage("data", "12345678"));
    std::string wrongMagic = bytes;
    wrongMagic[0] = 0x00;
    std::string wrongSignature = bytes;
    wrongSignature[16] = 'c';
    std::string sizePastEnd = bytes;
    sizePastEnd[6] = 0x7F;  // size field 0x007Fxxxx, far beyond the file
    const struct {
        const char* what;
        std::string contents;
    } cases[] = {
        {"erased flash", std::string(0x40000, '\xFF')},
        {"zeros", std::string(4096, '\0')},
        {"shorter than a superblock", bytes.substr(0, 40)},
        {"empty", ""},
        {"wrong magic", wrongMagic},
        {"wrong signature", wrongSignature},
        {"size past the end", sizePastEnd},
    };
    for (const auto& c : cases) {
        const std::string path = dir_ + "/case";
        writeFile(path, c.contents);
        EXPECT_EQ(emu::cramfsImageSize(path), 0u) << c.what;
    }
    EXPECT_EQ(emu::cramfsImageSize(dir_ + "/missing"), 0u);
}

TEST_F(MtdScratch, RunHostProgramReportsExitStatusAndAbnormalEnds) {
    const std::string sh = emu::findHostProgram("sh");
    ASSERT_FALSE(sh.empty());
    EXPECT_EQ(emu::runHostProgram({sh, "-c", "exit 0"}), 0);
    EXPECT_EQ(emu::runHostProgram({sh, "-c", "exit 3"}), 3);
    EXPECT_EQ(emu::runHostProgram({sh, "-c", "kill -KILL $$"}), -1);
    EXPECT_EQ(emu::runHostProgram({dir_ + "/no-such-program"}), -1);
    EXPECT_EQ(emu::runHostProgram({}), -1);
    const std::string log = dir_ + "/log";
    EXPECT_EQ(emu::runHostProgram({sh, "-c", "echo out; echo err >&2"}, log), 0);
    EXPECT_EQ(readFile(log), "out\nerr\n");
    EXPECT_TRUE(emu::findHostProgram("no-such-program-anywhere").empty());
}

TEST_F(MtdScratch, WriteIdNeedsTheDeploymentKey) {
    const std::string root = dir_ + "/nokey";
    ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
    ::mkdir((root + "/.emu").c_str(), 0755);
    emu::Options options;
    options.set("writeid", "0011223344556677");
    EXPECT_EQ(emu::mtdPartitionsDevice()->init(emu::EmuRoot(root), options), -1);
}

TEST_F(MtdScratch, InitRefusesBadOptionsAndTakesTheGoodOnes) {
    const struct {
        const char* name;
        std::string value;
        bool ok;
    } cases[] = {
        {"writeid", "0011223344556677", true},
        {"writeid", "001122334455667", false},
        {"writeid", "00112233445566zz", false},
        {"writeid", "", false},
        {"model", "EB 611", false},
        {"model", "", false},
        {"model", "X", true},
        {"sim", "one two", false},
        {"sim", "a b c d", false},
        {"sim", "a b c", true},
        {"sim", std::string(256, 'x') + " b c", false},
        {"serial", "", true},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string root = dir_ + "/root" + std::to_string(n++);
        ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
        ::mkdir((root + "/.emu").c_str(), 0755);
        emu::Options options;
        options.set(c.name, c.value);
        options.set("des-key", READER_DES_KEY_HEX);  // as reader-emu init passes it
        const int result = emu::mtdPartitionsDevice()->init(emu::EmuRoot(root), options);
        EXPECT_EQ(result == 0, c.ok) << c.name << "=" << c.value;
        if (c.ok) {
            EXPECT_TRUE(options.remaining().empty()) << c.name;
        }
    }
}

}  // namespace

namespace {

// The key partition node of a scratch reader of one flash kind, served by the model itself.
class FlashNode : public ::testing::Test {
  protected:
    void make(const char* kind) {
        ::mkdir((dir_ + "/dev").c_str(), 0755);
        ::mkdir((dir_ + "/.emu").c_str(), 0755);
        writeFile(dir_ + "/dev/mtd2", std::string(0x40000, '\xFF'));
        writeFile(dir_ + "/.emu/flash", std::string(kind) + "\n");
    }
    int open(const char* path) {
        int fd = mtd_->open(root_, path, O_RDWR, 0);
        EXPECT_GE(fd, 0) << path;
        return fd;
    }
    long write(int fd, const std::string& bytes, int64_t at) {
        return mtd_->write(root_, fd, bytes.data(), bytes.size(), at);
    }
    std::string cells(size_t at, size_t length) {
        return readFile(dir_ + "/dev/mtd2").substr(at, length);
    }
    TempDir temp_{"flash-node"};
    const std::string dir_ = temp_.path();
    const emu::EmuRoot root_{dir_};
    emu::DeviceModel* mtd_ = emu::mtdPartitionsDevice();
};

TEST_F(FlashNode, NandTakesWholePagesAndProgramsTheAnd) {
    make("nand");
    int fd = open("/dev/mtd2");
    mtd_info_user info = {};
    ASSERT_EQ(mtd_->ioctl(root_, fd, MEMGETINFO, reinterpret_cast<unsigned long>(&info)), 0);
    EXPECT_EQ(info.type, MTD_NANDFLASH);
    EXPECT_EQ(info.flags, static_cast<uint32_t>(MTD_CAP_NANDFLASH));
    EXPECT_EQ(info.size, 0x40000u);
    EXPECT_EQ(info.erasesize, 0x20000u);
    EXPECT_EQ(info.writesize, 512u);

    EXPECT_EQ(write(fd, std::string(512, '\x5A'), 0), 512);
    EXPECT_EQ(write(fd, std::string(512, '\xC3'), 0), 512) << "no error without an erase";
    EXPECT_EQ(cells(0, 512), std::string(512, '\x42')) << "the AND of both, as nandsim";
    errno = 0;
    EXPECT_EQ(write(fd, std::string(100, '\0'), 512), -1);
    EXPECT_EQ(errno, EINVAL) << "part of a page";
    EXPECT_EQ(write(fd, std::string(512, '\0'), 100), -1);
    EXPECT_EQ(errno, EINVAL) << "off a page boundary";

    for (erase_info_user wrong : {erase_info_user{0, 0x1000}, erase_info_user{0x1000, 0x20000},
                                  erase_info_user{0x20000, 0x40000}, erase_info_user{0, 0}}) {
        EXPECT_EQ(mtd_->ioctl(root_, fd, MEMERASE, reinterpret_cast<unsigned long>(&wrong)), -1);
        EXPECT_EQ(errno, EINVAL) << wrong.start << "+" << wrong.length;
    }
    EXPECT_EQ(cells(0, 512), std::string(512, '\x42')) << "a refused erase erased something";
    erase_info_user block = {0, 0x20000};
    ASSERT_EQ(mtd_->ioctl(root_, fd, MEMERASE, reinterpret_cast<unsigned long>(&block)), 0);
    EXPECT_EQ(cells(0, 0x20000), std::string(0x20000, '\xFF'));
    mtd_->closed(fd);
}

TEST_F(FlashNode, NorFailsAWriteThatSetsABitAndRamReplaces) {
    make("nor");
    int fd = open("/dev/mtd2");
    mtd_info_user info = {};
    ASSERT_EQ(mtd_->ioctl(root_, fd, MEMGETINFO, reinterpret_cast<unsigned long>(&info)), 0);
    EXPECT_EQ(info.type, MTD_NORFLASH);
    EXPECT_EQ(info.writesize, 1u);
    EXPECT_EQ(write(fd, "\x0F", 7), 1) << "any length on NOR";
    errno = 0;
    EXPECT_EQ(write(fd, "\xF0", 7), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(cells(7, 1), std::string(1, '\0')) << "what the failed program left: the AND";
    mtd_->closed(fd);

    make("ram");
    fd = open("/dev/mtd2");
    EXPECT_EQ(write(fd, "\x0F", 7), 1);
    EXPECT_EQ(write(fd, "\xF0", 7), 1);
    EXPECT_EQ(cells(7, 1), "\xF0");
    mtd_->closed(fd);
}

// The block device reads, erases and rewrites whole blocks: its writes replace, at any length,
// and it takes no MTD requests.
TEST_F(FlashNode, MtdblockWritesReplaceAndTakeNoRequests) {
    make("nand");
    ::symlink("mtd2", (dir_ + "/dev/mtdblock2").c_str());
    int fd = open("/dev/mtdblock2");
    EXPECT_EQ(write(fd, std::string(100, '\0'), 3), 100);
    EXPECT_EQ(write(fd, std::string(100, '\x77'), 3), 100);
    EXPECT_EQ(cells(3, 100), std::string(100, '\x77'));
    mtd_info_user info = {};
    EXPECT_EQ(mtd_->ioctl(root_, fd, MEMGETINFO, reinterpret_cast<unsigned long>(&info)), -1);
    EXPECT_EQ(errno, ENOTTY);
    mtd_->closed(fd);
}

}  // namespace
