// The signature record at the end of a card: writing, reading back, the dump.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TempDir.h"
#include "card_tail.h"

namespace {

std::vector<unsigned char> bytes(size_t count, unsigned char first) {
    std::vector<unsigned char> data(count);
    for (size_t i = 0; i < count; ++i) {
        data[i] = static_cast<unsigned char>(first + i);
    }
    return data;
}

class CardTail : public ::testing::Test {
  protected:
    void SetUp() override {
        card_ = dir_.file("card");
        writeFile(card_, std::string(4096, 'c'));
    }
    TempDir dir_;
    std::string card_;
};

TEST_F(CardTail, WritesOnlyTheLastBytes) {
    std::vector<unsigned char> signature = bytes(256, 1);
    ASSERT_EQ(write_tail(card_.c_str(), 256, signature.data()), 0);
    std::string card = readFile(card_);
    ASSERT_EQ(card.size(), 4096u);
    EXPECT_EQ(card.substr(0, 4096 - 256), std::string(4096 - 256, 'c'));
    EXPECT_EQ(card.substr(4096 - 256), std::string(signature.begin(), signature.end()));
    EXPECT_EQ(check_tail(card_.c_str(), 256, signature.data(), 0), 0);
}

TEST_F(CardTail, FailsWithoutWritingWhenTheRecordDoesNotFit) {
    writeFile(card_, std::string(100, 'c'));
    std::vector<unsigned char> signature = bytes(128, 1);
    EXPECT_EQ(write_tail(card_.c_str(), 128, signature.data()), -1);
    EXPECT_EQ(readFile(card_), std::string(100, 'c'));
    EXPECT_EQ(write_tail(dir_.file("missing").c_str(), 128, signature.data()), -1);
}

TEST_F(CardTail, CheckFindsADifferenceAndAShortCard) {
    std::vector<unsigned char> signature = bytes(128, 1);
    ASSERT_EQ(write_tail(card_.c_str(), 128, signature.data()), 0);
    std::vector<unsigned char> other = signature;
    other[127] ^= 1;
    EXPECT_EQ(check_tail(card_.c_str(), 128, other.data(), 0), -1);
    std::vector<unsigned char> longer = bytes(8192, 1);
    EXPECT_EQ(check_tail(card_.c_str(), 8192, longer.data(), 0), -1);
    EXPECT_EQ(check_tail(dir_.file("missing").c_str(), 128, signature.data(), 0), -1);
}

TEST_F(CardTail, VerboseCheckPrintsBothDumps) {
    std::vector<unsigned char> signature = bytes(3, 0xA0);
    ASSERT_EQ(write_tail(card_.c_str(), 3, signature.data()), 0);
    ::testing::internal::CaptureStdout();
    std::vector<unsigned char> expected = {0xA0, 0xA1, 0x00};
    EXPECT_EQ(check_tail(card_.c_str(), 3, expected.data(), 1), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "seed\n  0000 : a0 a1 00\nread\n  0000 : a0 a1 a2\n");
}

TEST(DataDump, PrintsSixteenBytesALineWithTheOffset) {
    std::vector<unsigned char> data = bytes(18, 0);
    const struct {
        int length;
        const char* text;
    } cases[] = {
        {18,
         "  0000 : 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f\n"
         "  0010 : 10 11\n"},
        {16, "  0000 : 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f\n"},
        {1, "  0000 : 00\n"},
        {0, ""},
        {-5, ""},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStdout();
        data_dump(data.data(), c.length);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.text) << c.length;
    }
}

}  // namespace
