// DES and the write-ID cipher against OpenSSL's libcrypto.
#include <gtest/gtest.h>
#include <openssl/des.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "DesCipher.h"
#include "LUMUSBProperty_KEO.h"
#include "deployment_settings.h"
#include "usbfactory/DesBits.h"

namespace {

using des_test::des;
using des_test::fromBits;
using des_test::toBits;

// Most significant byte first: i = 0 shifts by 56 and i = 7 by 0. This matches the bit order of
// toBits, so both implementations see the same key and block.
void toBytes(uint64_t value, unsigned char* bytes) {
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<unsigned char>(value >> (56 - 8 * i));
    }
}

uint64_t fromBytes(const unsigned char* bytes) {
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

// Reference: OpenSSL's single-block DES (its classic interface is deprecated in OpenSSL 3).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
uint64_t opensslDes(uint64_t key, uint64_t block, int flag) {
    DES_cblock keyBytes;
    DES_cblock in;
    DES_cblock out;
    toBytes(key, keyBytes);
    toBytes(block, in);
    DES_key_schedule schedule;
    // The unchecked variant is needed because random keys seldom have odd parity in every byte,
    // and the checking variant refuses those that do not.
    DES_set_key_unchecked(&keyBytes, &schedule);
    DES_ecb_encrypt(&in, &out, &schedule, flag == 0 ? DES_ENCRYPT : DES_DECRYPT);
    return fromBytes(out);
}
#pragma GCC diagnostic pop

TEST(UsbDesCipher, MatchesOpenSslOnRandomKeysAndBlocks) {
    // A fixed seed gives the same 500 pairs on every run, so a failure can be repeated; the
    // message prints the key and block in hex.
    std::mt19937_64 random(20261218);
    for (int i = 0; i < 500; ++i) {
        uint64_t key = random();
        uint64_t block = random();
        ASSERT_EQ(opensslDes(key, block, 0), des(key, block, 0)) << std::hex << key << " " << block;
        ASSERT_EQ(opensslDes(key, block, 1), des(key, block, 1)) << std::hex << key << " " << block;
    }
}

// The key of the deployment header as 8 bytes.
void deploymentKey(DES_cblock key) {
    // The setting must hold at least 16 hex digits. Each pair is copied into its own two-character
    // string because strtoul would otherwise read on through the following digits.
    const char* hex = READER_DES_KEY_HEX;
    for (int i = 0; i < 8; ++i) {
        key[i] = static_cast<unsigned char>(
            std::strtoul(std::string(hex + 2 * i, 2).c_str(), nullptr, 16));
    }
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
void opensslBlock(const unsigned char* in, unsigned char* out, int enc) {
    DES_cblock key;
    // An array parameter is really a pointer, so deploymentKey fills this local array.
    deploymentKey(key);
    DES_key_schedule schedule;
    DES_set_key_unchecked(&key, &schedule);
    DES_cblock input;
    DES_cblock output;
    // Local blocks give OpenSSL the DES_cblock type it expects and leave the caller's input
    // unchanged, which the later comparison with the plain block relies on.
    std::memcpy(input, in, 8);
    DES_ecb_encrypt(&input, &output, &schedule, enc);
    std::memcpy(out, output, 8);
}
#pragma GCC diagnostic pop

// Shows that keoWriteIdCipher is plain single-block DES under the deployment key, with flag 0 to
// encipher and 1 to decipher, by comparing it with an independent implementation.
TEST(UsbWriteIdCipher, IsDesUnderTheDeploymentKeyInBothDirections) {
    const unsigned char blocks[][8] = {
        {0, 0, 0, 0, 0, 0, 0, 0},
        {0x57, 0x52, 0x49, 0x54, 0x45, 0x49, 0x44, 0x31},
        {0xFF, 0xFE, 0xFD, 0xFC, 0x80, 0x7F, 0x01, 0x00},
    };
    for (const auto& plain : blocks) {
        unsigned char block[8];
        std::memcpy(block, plain, 8);
        ASSERT_EQ(0, keoWriteIdCipher(block, 0));
        unsigned char expected[8];
        opensslBlock(plain, expected, DES_ENCRYPT);
        EXPECT_EQ(0, std::memcmp(expected, block, 8));
        // The cipher works in place, so this call deciphers the result of the first one and must
        // bring back the plain block. The round trip alone would not prove DES; the comparison
        // before it does.
        ASSERT_EQ(0, keoWriteIdCipher(block, 1));
        EXPECT_EQ(0, std::memcmp(plain, block, 8));
    }
}

}  // namespace
