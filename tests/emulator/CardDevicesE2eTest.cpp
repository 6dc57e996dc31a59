// The emulated card and Info block as "reader-emu init" makes them, and the options it refuses.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EmuHarness.h"

namespace {

using e2e::EmuReader;
using e2e::RunResult;

// Runs "reader-emu init" on a new directory inside a fresh reader's temporary root.
RunResult initWith(const EmuReader& scratch, const std::string& option) {
    return EmuReader::runCommand({e2e::emulatorPath(), "init", scratch.root() + "/new", option});
}

TEST(CardDevices, InitRefusesOptionsOutsideTheirRange) {
    EmuReader scratch;
    const char* const refused[] = {
        "--rsa-bits=512",
        "--rsa-bits=4096",
        "--rsa-bits=",
        "--card-size=0",
        "--card-size=1000",
        "--card-size=-512",
        "--card-size=lots",
        "--card-value=xyz",
        "--card-value=1FFFFFFFF",
        "--card-value=-1",
        "--info-key=",
        "--info-key=/dev/null",
        "--info-key=/nonexistent/key.der",
    };
    for (const char* option : refused) {
        RunResult init = initWith(scratch, option);
        EXPECT_NE(init.status, 0) << option;
        EXPECT_NE(init.err, "") << option;
        EmuReader::runCommand({"/bin/rm", "-rf", scratch.root() + "/new"});
    }
}

TEST(CardDevices, InitMakesTheCardOfTheSizeAndValueAsked) {
    const struct {
        std::vector<std::string> options;
        size_t size;
        std::string value;
    } cases[] = {
        {{"--card-size=4096", "--card-value=0xDEADBEEF"}, 4096, "0xDEADBEEF\n"},
        {{"--card-size=0x10000", "--card-value=5"}, 65536, "0x00000005\n"},
        {{}, 1048576, ""},
    };
    for (const auto& c : cases) {
        EmuReader reader(c.options);
        std::string card = reader.readFile("/dev/sdqvcard/sdqvb1");
        EXPECT_EQ(card.size(), c.size);
        EXPECT_NE(card.find_first_not_of(card[0]), std::string::npos) << "a blank card";
        std::string value = reader.readFile("/.emu/card-value");
        if (!c.value.empty()) {
            EXPECT_EQ(value, c.value);
        } else {
            EXPECT_EQ(value.size(), 11u) << value;
        }
    }
}

TEST(CardDevices, TheInfoBlockHoldsAZeroPaddedKeyAndAnEmptyCardValueSlot) {
    for (const char* bits : {"--rsa-bits=1024", "--rsa-bits=2048"}) {
        EmuReader reader({bits});
        std::string partition = reader.readFile("/dev/mtd3");
        ASSERT_EQ(partition.size(), 0x20000u);
        std::string key = partition.substr(1024, 1024);
        size_t end = key.find('\0');
        ASSERT_NE(end, std::string::npos) << bits;
        EXPECT_EQ(key.find_first_not_of('\0', end), std::string::npos) << "not zero-padded";
        EXPECT_EQ(key.compare(0, 31, "-----BEGIN RSA PRIVATE KEY-----"), 0) << bits;
        EXPECT_EQ(key.substr(end - 30, 30), "-----END RSA PRIVATE KEY-----\n") << bits;
        EXPECT_EQ(partition.substr(4091, 4), std::string(4, '\0'));
        // Two readers get two different keys.
        EmuReader other({bits});
        EXPECT_NE(other.readFile("/dev/mtd3").substr(1024, 1024), key) << bits;
    }
}

}  // namespace

// A given key file: the block holds that key (the same modulus as openssl reads from the file),
// whichever reader it is made for.
TEST(CardDevices, TheInfoBlockHoldsTheKeyOfTheFileGiven) {
    auto modulus = [](const std::vector<std::string>& in) {
        std::vector<std::string> argv = {"/usr/bin/openssl", "rsa", "-modulus", "-noout"};
        argv.insert(argv.end(), in.begin(), in.end());
        RunResult read = EmuReader::runCommand(argv);
        EXPECT_EQ(read.status, 0) << read.err;
        return read.out;
    };
    for (int bits : {1024, 2048}) {
        const std::string file = e2e::infoKeyFile(bits);
        EmuReader reader({"--info-key=" + file});
        EmuReader other({"--info-key=" + file});
        std::string key = reader.readFile("/dev/mtd3").substr(1024, 1024);
        key.resize(key.find('\0'));
        EXPECT_EQ(other.readFile("/dev/mtd3").substr(1024, key.size() + 1), key + '\0') << bits;
        writeFile(reader.scratch() + "/key.pem", key);
        const std::string fromFile = modulus({"-inform", "DER", "-in", file});
        EXPECT_EQ(fromFile.compare(0, 8, "Modulus="), 0) << fromFile;
        EXPECT_EQ(modulus({"-in", reader.scratch() + "/key.pem"}), fromFile) << bits;
    }
    // The file brings the key: a size asked beside it is a mistake.
    EmuReader scratch;
    RunResult both =
        EmuReader::runCommand({e2e::emulatorPath(), "init", scratch.root() + "/new",
                               "--info-key=" + e2e::infoKeyFile(1024), "--rsa-bits=2048"});
    EXPECT_NE(both.status, 0);
    EXPECT_NE(both.err.find("leave out --rsa-bits"), std::string::npos) << both.err;
}
