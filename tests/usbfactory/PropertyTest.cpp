/*
 * Checks two singletons, the connection counter CLUMUSBProperty_LUM and the key and identity
 * object CLUMUSBProperty_KEO, along with the free function cutModelName(). Both objects live for
 * the whole process, so their fixtures delete the instance before and after a test to keep state
 * from leaking between tests. The tests set public fields directly, call a member, then look at
 * the return value and at the fields or buffers. Buffers are filled with a marker byte first, so
 * that a write where none belongs shows up.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "LUMUSBProperty_KEO.h"
#include "LUMUSBProperty_LUM.h"

namespace {

class UsbPropertyLum : public testing::Test {
  protected:
    // Another test in the same process may have left an instance with a count behind; deleting it
    // makes the next getInstance() start at 0.
    void SetUp() override { CLUMUSBProperty_LUM::deleteInstance(); }
    void TearDown() override { CLUMUSBProperty_LUM::deleteInstance(); }
};

// Type 0 takes one off, type 1 adds one, and both return 0; type 3 returns the count. Traced: 0 to
// -1, three ups to 2, one down to 1.
TEST_F(UsbPropertyLum, CountsDownAndUpAndReportsWithThree) {
    CLUMUSBProperty_LUM* lum = CLUMUSBProperty_LUM::getInstance();
    EXPECT_EQ(0, lum->SetConnectionType(0));
    EXPECT_EQ(-1, lum->SetConnectionType(3));
    EXPECT_EQ(0, lum->SetConnectionType(1));
    EXPECT_EQ(0, lum->SetConnectionType(1));
    EXPECT_EQ(0, lum->SetConnectionType(1));
    EXPECT_EQ(0, lum->SetConnectionType(0));
    EXPECT_EQ(1, lum->SetConnectionType(3));
}

TEST_F(UsbPropertyLum, OtherValuesReturnZeroAndLeaveTheCount) {
    CLUMUSBProperty_LUM* lum = CLUMUSBProperty_LUM::getInstance();
    lum->SetConnectionType(1);
    // 0x100 has a zero low byte, so it would count down if the type were cut to eight bits. The
    // whole value has to be compared.
    for (unsigned long type : {2ul, 4ul, 255ul, 0x100ul, 0xFFFFFFFFul}) {
        EXPECT_EQ(0, lum->SetConnectionType(type)) << type;
    }
    EXPECT_EQ(1, lum->SetConnectionType(3));
}

TEST_F(UsbPropertyLum, CountHasNoLowerBound) {
    CLUMUSBProperty_LUM* lum = CLUMUSBProperty_LUM::getInstance();
    // The smallest int is written as a difference because 2147483648 does not fit an int, so its
    // negation would not be an int constant.
    lum->connectionCount = -2147483647 - 1;
    EXPECT_EQ(0, lum->SetConnectionType(0));
    // One below -2147483648 must wrap to 2147483647. Signed overflow is undefined in C++, so this
    // result cannot be left to a plain int decrement.
    EXPECT_EQ(2147483647, lum->SetConnectionType(3));
}

TEST_F(UsbPropertyLum, SingletonLivesUntilDeleteAndComesBackFresh) {
    CLUMUSBProperty_LUM::deleteInstance();  // absent: nothing happens
    CLUMUSBProperty_LUM* first = CLUMUSBProperty_LUM::getInstance();
    EXPECT_EQ(first, CLUMUSBProperty_LUM::getInstance());
    first->SetConnectionType(1);
    CLUMUSBProperty_LUM::deleteInstance();
    CLUMUSBProperty_LUM::deleteInstance();
    // Freshness is judged by the count and not by the address, since the allocator may hand the
    // same address out again.
    EXPECT_EQ(0, CLUMUSBProperty_LUM::getInstance()->SetConnectionType(3));
}

// Holds the current instance in keo. A test that deletes the instance itself must fetch keo again,
// because the old pointer dangles from then on.
class UsbPropertyKeo : public testing::Test {
  protected:
    void SetUp() override {
        CLUMUSBProperty_KEO::deleteInstance();
        keo = CLUMUSBProperty_KEO::getInstance();
    }
    void TearDown() override { CLUMUSBProperty_KEO::deleteInstance(); }
    CLUMUSBProperty_KEO* keo = nullptr;
};

bool allZero(const unsigned char* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

TEST_F(UsbPropertyKeo, FreshInstanceAfterDeleteHasConstructionValues) {
    keo->USB_SecureOn();
    // The fields are dirtied with nonzero bytes first. The new instance may land in the same
    // memory, and a constructor that left a field unset would then show these values.
    std::memset(keo->writeIdInfo, 0xAA, sizeof keo->writeIdInfo);
    std::memset(keo->writeIdBlock, 0xBB, sizeof keo->writeIdBlock);
    CLUMUSBProperty_KEO::deleteInstance();
    keo = CLUMUSBProperty_KEO::getInstance();
    EXPECT_EQ(keo, CLUMUSBProperty_KEO::getInstance());
    EXPECT_EQ(0, keo->secureOn);
    EXPECT_TRUE(allZero(keo->writeIdInfo, sizeof keo->writeIdInfo));
    EXPECT_TRUE(allZero(keo->writeIdBlock, sizeof keo->writeIdBlock));
    for (KeyRecord* record : keo->keyRecords) {
        EXPECT_EQ(nullptr, record);
    }
}

TEST_F(UsbPropertyKeo, SecureModeOnlyChangesThroughUsbSecureOnAndOff) {
    EXPECT_EQ(0, keo->USB_SecureChk());
    keo->USB_SecureOn();
    // SecureOff() and USB_SecureOff() are different members: the first returns 0 and leaves the
    // mode on, the second really switches it off.
    EXPECT_EQ(0, keo->SecureOff());
    EXPECT_EQ(1, keo->USB_SecureChk());
    keo->USB_SecureOff();
    EXPECT_EQ(0, keo->USB_SecureChk());
}

TEST_F(UsbPropertyKeo, EncDataAndDecDataFollowSecureModeAndBlockLength) {
    unsigned char data[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    unsigned char copy[16];
    std::memcpy(copy, data, sizeof data);
    struct Case {
        bool secure;
        bool nullData;
        unsigned int length;
        int expected;
    };
    // With secure mode off both calls return 0 even for null data. With it on, null gives -1 and
    // is tested before the length, as the row with length 7 shows. A length that is no multiple of
    // 8 returns 0 without touching the data: 65543 is 8 * 8192 + 7 and far longer than the 16-byte
    // array.
    const Case cases[] = {
        {false, true, 16, 0}, {false, false, 16, 0},   {true, true, 16, -1}, {true, true, 7, -1},
        {true, false, 7, 0},  {true, false, 65543, 0}, {true, false, 16, 0}, {true, false, 8, 0},
    };
    for (const Case& c : cases) {
        if (c.secure) {
            keo->USB_SecureOn();
        } else {
            keo->USB_SecureOff();
        }
        unsigned char* p = c.nullData ? nullptr : data;
        EXPECT_EQ(c.expected, keo->EncData(p, c.length)) << c.secure << " " << c.length;
        EXPECT_EQ(c.expected, keo->DecData(p, c.length)) << c.secure << " " << c.length;
    }
    // The comparison follows both calls of every row, so it holds for EncData and DecData as a
    // pair and says nothing about the bytes between them.
    EXPECT_EQ(0, std::memcmp(copy, data, sizeof data));
}

TEST_F(UsbPropertyKeo, NonceAndChallengeCopiesNeedEightBytesOfRoom) {
    unsigned char nonce[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    keo->Set_usb_key_sts_serverNonce(nonce);
    EXPECT_EQ(0, std::memcmp(nonce, keo->serverNonce, 8));
    // The literals have eight letters, so exactly the field is filled and the terminating NUL is
    // left out.
    std::memcpy(keo->clientNonce, "CLIENTNO", 8);
    std::memcpy(keo->challenges[0], "CHALLNGE", 8);

    // The ninth byte is a guard: the copies must write eight bytes and leave it at 0x5A.
    unsigned char out[9];
    std::memset(out, 0x5A, sizeof out);
    EXPECT_EQ(-1, keo->Copy_usb_key_sts_clientNonce(out, 7));
    EXPECT_EQ(-1, keo->Copy_usb_key_sts_challenge(out, 7));
    EXPECT_EQ(0x5A, out[0]);
    EXPECT_EQ(0, keo->Copy_usb_key_sts_clientNonce(out, 8));
    EXPECT_EQ(0, std::memcmp("CLIENTNO", out, 8));
    EXPECT_EQ(0x5A, out[8]);
    // The size given is only a lower limit to check against. Eight bytes are copied whatever it
    // says, which is why 100 can be passed for a 9-byte array.
    EXPECT_EQ(0, keo->Copy_usb_key_sts_challenge(out, 100));
    EXPECT_EQ(0, std::memcmp("CHALLNGE", out, 8));
}

TEST_F(UsbPropertyKeo, InitPropertiesClearsNoncesOnlyAndInitChallengesTheChallenges) {
    // Each field gets its own value, so a failed check below tells which one was cleared or
    // overwritten.
    std::memset(keo->clientNonce, 1, 8);
    std::memset(keo->serverNonce, 2, 8);
    std::memset(keo->challenges, 3, sizeof keo->challenges);
    std::memset(keo->writeIdInfo, 4, sizeof keo->writeIdInfo);
    std::memset(keo->writeIdBlock, 5, sizeof keo->writeIdBlock);
    keo->USB_SecureOn();
    keo->InitProperties();
    EXPECT_TRUE(allZero(keo->clientNonce, 8));
    EXPECT_TRUE(allZero(keo->serverNonce, 8));
    EXPECT_EQ(3, keo->challenges[1][7]);
    EXPECT_EQ(4, keo->writeIdInfo[15]);
    EXPECT_EQ(5, keo->writeIdBlock[1023]);
    EXPECT_EQ(1, keo->secureOn);
    keo->InitChallenges();
    // The rows of a two-dimensional array lie one after another, so this one range covers all the
    // challenges.
    EXPECT_TRUE(allZero(&keo->challenges[0][0], sizeof keo->challenges));
}

TEST_F(UsbPropertyKeo, InterfaceMembersWithFixedResults) {
    // The same array goes through all the calls that take a key or data; the loop at the end shows
    // that none of them wrote to it.
    unsigned char key[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    EXPECT_EQ(0, keo->InitAllDHKey(1024));
    EXPECT_EQ(0, keo->Set_DH());
    keo->GenerateNonce();
    keo->Create_Session();
    EXPECT_EQ(0, keo->Copy_usb_key_sts_clientDhKeySize());
    // The result is the size passed in, although no key bytes are copied.
    EXPECT_EQ(77, keo->Copy_usb_key_sts_clientDhKey(key, 77));
    keo->Set_usb_key_sts_serverDhKey(key, 8);  // no record: nothing to copy into
    EXPECT_EQ(0, keo->SetChallengeKeyServer(key));
    EXPECT_EQ(0, keo->SetChallengeKeyClient(key));
    EXPECT_EQ(0, keo->GetChallengeKeyClient(key));
    EXPECT_EQ(0, keo->EncipherData(key, 8));
    EXPECT_EQ(0, keo->DecipherData(key, 8));
    EXPECT_EQ(-1, keo->CheckIDData());
    EXPECT_EQ(-1, keo->CheckSerialNo());
    EXPECT_EQ(255, keo->USB_KeoProcFlag());
    EXPECT_EQ(0, keo->RemoveProcFile());
    for (unsigned char byte : key) {
        EXPECT_EQ(9, byte);
    }
    for (KeyRecord* record : keo->keyRecords) {
        EXPECT_EQ(nullptr, record);
    }
}

TEST_F(UsbPropertyKeo, GetUsbIdWritesFiveBytesWithoutTerminator) {
    unsigned char buffer[8];
    std::memset(buffer, 0x7E, sizeof buffer);
    unsigned long length = 0;
    EXPECT_EQ(0, keo->GetUSBID(buffer, &length));
    // The caller has to go by the length, as no NUL follows the five characters: buffer[5] keeps
    // its marker.
    EXPECT_EQ(5u, length);
    EXPECT_EQ(0, std::memcmp("01.00", buffer, 5));
    EXPECT_EQ(0x7E, buffer[5]);
    length = 99;
    // A null buffer is refused before the length is written, so the caller's 99 survives.
    EXPECT_EQ(-1, keo->GetUSBID(nullptr, &length));
    EXPECT_EQ(99u, length);
}

// The returned length counts the NUL that ends the name: "ABC" gives 4, and a leading space gives
// an empty name with length 1. With no space or NUL in the first 31 bytes the last byte is
// overwritten, so 32 times M becomes 31 letters and length 32.
TEST(UsbModelName, CutsAtTheFirstSpaceOrNulElseAtPosition31) {
    struct Case {
        std::string file;  // the 32 bytes read
        std::string name;
        unsigned long length;
    };
    const Case cases[] = {
        {std::string("ABC DEF") + std::string(25, 'x'), "ABC", 4},
        {std::string("KEO-1\0zz", 8) + std::string(24, 'y'), "KEO-1", 6},
        {std::string(" lead") + std::string(27, 'z'), "", 1},
        {std::string(32, 'M'), std::string(31, 'M'), 32},
        {std::string(31, 'N') + " ", std::string(31, 'N'), 32},
    };
    for (const Case& c : cases) {
        unsigned char buffer[32];
        // Exactly 32 bytes are copied and no terminator is added. The string built below can only
        // end because cutModelName() puts a NUL inside the buffer.
        std::memcpy(buffer, c.file.data(), 32);
        EXPECT_EQ(c.length, cutModelName(buffer)) << c.name;
        EXPECT_EQ(c.name, std::string(reinterpret_cast<char*>(buffer)));
    }
}

TEST_F(UsbPropertyKeo, GetModelWithoutTheModelFileTouchesNothing) {
    struct stat status;
    // The path is fixed in the test, so the outcome depends on the machine; where the file exists
    // the test is skipped instead of failing.
    if (stat("/opt1/info/model", &status) == 0) {
        GTEST_SKIP() << "this machine has a model file";
    }
    unsigned char buffer[32];
    std::memset(buffer, 0x33, sizeof buffer);
    unsigned long length = 7;
    EXPECT_EQ(-1, keo->GetModel(buffer, &length));
    EXPECT_EQ(7u, length);
    EXPECT_EQ(0x33, buffer[0]);
}

TEST_F(UsbPropertyKeo, DirNestCountSkipsTheFirstCharacter) {
    struct Case {
        const char* path;
        int count;
    };
    // Separators are counted from the second character on. "/a/b/c" has three and the leading one
    // is left out, giving 2; "//" gives 1, and "a/b" also 1.
    const Case cases[] = {{"/a/b/c", 2}, {"/a/b/", 2}, {"a/b", 1}, {"/", 0},
                          {"", 0},       {"//", 1},    {"abc", 0}};
    for (const Case& c : cases) {
        std::string path = c.path;
        EXPECT_EQ(c.count, keo->ebookCommonGetDirNestCnt(&path[0])) << c.path;
    }
    EXPECT_EQ(-1, keo->ebookCommonGetDirNestCnt(nullptr));
}

TEST_F(UsbPropertyKeo, DirNameEndsWithTheDepththSeparator) {
    struct Case {
        const char* path;
        int depth;
        const char* output;
    };
    // A leading separator has number 0 and the later ones count from 1; the output ends with the
    // separator whose number is the depth. In "/a/b/c" depth 1 gives "/a/", while depth 3 finds
    // only two later separators and gives the whole path. Without a leading separator there is no
    // number 0, so depth 0 stops at number 1 as depth 1 does. Depth -1 also stops there.
    const Case cases[] = {
        {"/a/b/c", 0, "/"}, {"/a/b/c", 1, "/a/"},  {"/a/b/c", 2, "/a/b/"}, {"/a/b/c", 3, "/a/b/c"},
        {"a/b/c", 0, "a/"}, {"a/b/c", 1, "a/"},    {"a/b/c", 2, "a/b/"},   {"abc", 0, "abc"},
        {"abc", 5, "abc"},  {"/a/b/c", -1, "/a/"},
    };
    for (const Case& c : cases) {
        std::string path = c.path;
        char output[16];
        std::memset(output, 'Q', sizeof output);
        EXPECT_EQ(0, keo->ebookCommonGetDirName(output, &path[0], c.depth)) << c.path;
        EXPECT_STREQ(c.output, output) << c.path << " depth " << c.depth;
        // The output is zero-filled for the path's length and its NUL, and no further.
        EXPECT_EQ('\0', output[path.size()]);
        // The caller must therefore provide room for the whole path and its NUL, even when the
        // name that comes out is shorter.
        EXPECT_EQ('Q', output[path.size() + 1]);
    }
}

TEST_F(UsbPropertyKeo, DirNameRejectsNullAndEmptyArguments) {
    char output[4] = {'Q', 'Q', 'Q', 'Q'};
    std::string path = "/a";
    std::string empty;
    EXPECT_EQ(-1, keo->ebookCommonGetDirName(nullptr, &path[0], 1));
    EXPECT_EQ(-1, keo->ebookCommonGetDirName(output, nullptr, 1));
    EXPECT_EQ(-1, keo->ebookCommonGetDirName(output, &empty[0], 1));
    // The arguments are checked before the zero-fill, so a refused call leaves the output alone.
    EXPECT_EQ('Q', output[0]);
}

}  // namespace
