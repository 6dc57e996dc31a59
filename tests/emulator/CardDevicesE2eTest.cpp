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
        "--rsa-bits=512",         "--rsa-bits=4096",  "--rsa-bits=",      "--card-size=0",
        "--card-size=1000",       "--card-size=-512", "--card-size=lots", "--card-value=xyz",
        "--card-value=1FFFFFFFF", "--card-value=-1",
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
