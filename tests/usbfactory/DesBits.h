#pragma once

// The DES unit in the bit-array form on 64-bit numbers, for the tests.

#include <gtest/gtest.h>

#include <cstdint>

#include "DesCipher.h"

namespace des_test {

// 64 elements, the most significant bit first.
inline void toBits(uint64_t value, char* bits) {
    for (int i = 0; i < 64; ++i) {
        bits[i] = static_cast<char>((value >> (63 - i)) & 1);
    }
}

inline uint64_t fromBits(const char* bits) {
    uint64_t value = 0;
    for (int i = 0; i < 64; ++i) {
        value = (value << 1) | static_cast<uint64_t>(bits[i] & 1);
    }
    return value;
}

// One block enciphered (flag 0) or deciphered (flag 1) under the key.
inline uint64_t des(uint64_t key, uint64_t block, int flag) {
    char keyBits[64];
    char blockBits[64];
    toBits(key, keyBits);
    toBits(block, blockBits);
    DesCipher cipher;
    EXPECT_EQ(0, cipher.setkey(keyBits));
    EXPECT_EQ(0, cipher.encrypt(blockBits, flag));
    return fromBits(blockBits);
}

}  // namespace des_test
