/*
 * Checks DesCipher through its bit-array interface, where setkey takes a 64-element key and
 * encrypt changes a 64-element block in place, flag 0 enciphering and flag 1 deciphering. Known
 * answers and the parity case go through des(), which makes a new cipher for each call; the
 * re-keying case keeps one object across two setkey calls. Failures return -1 with errno set to
 * EINVAL, so errno is cleared before each call whose value is examined.
 */
#include "DesCipher.h"
#include "usbfactory/DesBits.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace {

using des_test::des;
using des_test::fromBits;
using des_test::toBits;

struct KnownAnswer {
    uint64_t key;
    uint64_t plain;
    uint64_t cipher;
    // Shown by SCOPED_TRACE when a vector fails, to tell which row it was.
    const char* source;
};

// Published vectors: FIPS 81 (appendix B), NBS SP 500-20 (variable plaintext, variable key,
// permutation and substitution tables) and the textbook example key.
const KnownAnswer kKnownAnswers[] = {
    {0x0123456789ABCDEFull, 0x4E6F772069732074ull, 0x3FA40E8A984D4815ull, "FIPS 81 'Now is t'"},
    {0x133457799BBCDFF1ull, 0x0123456789ABCDEFull, 0x85E813540F0AB405ull, "textbook example"},
    {0x0101010101010101ull, 0x8000000000000000ull, 0x95F8A5E5DD31D900ull, "SP 500-20 var. text"},
    {0x0101010101010101ull, 0x0000000000000001ull, 0x166B40B44ABA4BD6ull, "SP 500-20 var. text"},
    {0x8001010101010101ull, 0x0000000000000000ull, 0x95A8D72813DAA94Dull, "SP 500-20 var. key"},
    {0x1046913489980131ull, 0x0000000000000000ull, 0x88D55E54F54C97B4ull, "SP 500-20 perm."},
    {0x7CA110454A1A6E57ull, 0x01A1D6D039776742ull, 0x690F5B0D9A26939Bull, "SP 500-20 S-box"},
};

TEST(UsbDesCipher, KnownAnswersEncipherAndDecipher) {
    for (const KnownAnswer& v : kKnownAnswers) {
        SCOPED_TRACE(v.source);
        EXPECT_EQ(v.cipher, des(v.key, v.plain, 0));
        EXPECT_EQ(v.plain, des(v.key, v.cipher, 1));
    }
}

TEST(UsbDesCipher, ParityElementsDoNotChangeTheResult) {
    const uint64_t key = 0x0123456789ABCDEFull;
    // One bit in each key byte, the lowest, is parity and takes no part in DES. Flipping all eight
    // turns 0x01 into 0x00 and 0x23 into 0x22, yet the cipher block must stay the same.
    const uint64_t parity = 0x0101010101010101ull;
    EXPECT_EQ(des(key, 0x1122334455667788ull, 0), des(key ^ parity, 0x1122334455667788ull, 0));
}

TEST(UsbDesCipher, KeyIsSetAnewAndEncryptUsesTheLatest) {
    char keyBits[64];
    char block[64];
    DesCipher cipher;
    // The first key is there to be replaced: if any of it survived the second setkey, the block
    // would miss the known answer.
    toBits(0x0101010101010101ull, keyBits);
    ASSERT_EQ(0, cipher.setkey(keyBits));
    toBits(0x0123456789ABCDEFull, keyBits);
    ASSERT_EQ(0, cipher.setkey(keyBits));
    toBits(0x4E6F772069732074ull, block);
    ASSERT_EQ(0, cipher.encrypt(block, 0));
    EXPECT_EQ(0x3FA40E8A984D4815ull, fromBits(block));
}

TEST(UsbDesCipher, RejectsNullArgumentsAndUnknownFlagsWithEinval) {
    DesCipher cipher;
    char block[64] = {};
    errno = 0;
    EXPECT_EQ(-1, cipher.setkey(nullptr));
    EXPECT_EQ(EINVAL, errno);
    errno = 0;
    EXPECT_EQ(-1, cipher.encrypt(nullptr, 0));
    EXPECT_EQ(EINVAL, errno);
    errno = 0;
    EXPECT_EQ(-1, cipher.encrypt(block, 2));
    EXPECT_EQ(EINVAL, errno);
    // A refused flag must leave the caller's block as it was, since encrypt works in place.
    for (char bit : block) {
        EXPECT_EQ(0, bit);
    }
}

TEST(UsbDesCipher, SuccessLeavesErrnoUntouched) {
    char keyBits[64] = {};
    char block[64] = {};
    DesCipher cipher;
    errno = 0;
    cipher.setkey(keyBits);
    cipher.encrypt(block, 0);
    EXPECT_EQ(0, errno);
}

}  // namespace
