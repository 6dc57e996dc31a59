#include <gtest/gtest.h>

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
