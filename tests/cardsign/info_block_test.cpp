// The information block: key length and the card value slot.

#include <gtest/gtest.h>

#include <vector>

#include "info_block.h"

namespace {

std::vector<unsigned char> blockWithKey(size_t keyBytes, unsigned char fill) {
    std::vector<unsigned char> block(4096, 0xA5);  // device data around the key
    std::fill(block.begin() + 1024, block.begin() + 2048, 0);
    std::fill(block.begin() + 1024, block.begin() + 1024 + static_cast<long>(keyBytes), fill);
    return block;
}

TEST(KeyLength, IsThePositionOfTheLastNonZeroByteOfTheKeyRange) {
    const struct {
        size_t keyBytes;
        int length;
    } cases[] = {{887, 887}, {1, 1}, {1024, 1024}, {0, 0}};
    for (const auto& c : cases) {
        std::vector<unsigned char> block = blockWithKey(c.keyBytes, 'K');
        EXPECT_EQ(key_length(block.data()), c.length) << c.keyBytes;
    }
}

TEST(KeyLength, AnInnerZeroByteDoesNotShortenTheKey) {
    std::vector<unsigned char> block = blockWithKey(887, 'K');
    block[1024 + 100] = 0;
    block[1024 + 886 - 1] = 0;
    EXPECT_EQ(key_length(block.data()), 887);  // last non-zero byte at 1910
}

TEST(KeyLength, DeviceDataAroundTheRangeIsNotPartOfTheKey) {
    std::vector<unsigned char> block = blockWithKey(0, 'K');
    block[1023] = 'x';
    block[2048] = 'x';
    EXPECT_EQ(key_length(block.data()), 0);
}

TEST(PutCardValue, StoresTheValueLeastSignificantByteFirstAt4091) {
    std::vector<unsigned char> block(4096, 0xEE);
    put_card_value(block.data(), 0x11223344);
    const unsigned char expected[] = {0xEE, 0x44, 0x33, 0x22, 0x11, 0xEE};
    EXPECT_EQ(std::vector<unsigned char>(block.begin() + 4090, block.end()),
              std::vector<unsigned char>(expected, expected + 6));
    EXPECT_EQ(block[4089], 0xEE);
}

}  // namespace
