/*
 * Checks the 31-byte command wrappers that CbwBuilder makes from a Request, against whole expected
 * byte arrays and through the running tag. Each build call uses up one tag, so the tests that care
 * about tags control how many wrappers a builder has made. The last test covers the little-endian
 * helpers that the tag checks rely on.
 */
#include <gtest/gtest.h>

#include "CbwBuilder.h"

namespace {

using factory::Cbw;
using factory::CbwBuilder;
using factory::Direction;
using factory::Request;

// The request is listed as sub-command, phase, two arguments, direction and data length. For
// example, 1048 is 0x418 and appears in the wrapper as 18 04 00 00.
struct WrapperCase {
    const char* what;
    Request request;
    Cbw expected;
};

// Whole wrappers byte by byte, first tag 1.
const WrapperCase kWrappers[] = {
    {"version, data-in, type 1",
     {0x01, 1, 1, 0, Direction::DataIn, 8},
     {0x55, 0x53, 0x42, 0x43, 0x01, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00,
      0x00, 0x80, 0x00, 0x0A, 0x20, 0x00, 0x01, 0x00, 0x01, 0x01, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {"write ID, data-out, 1048 bytes",
     {0x5C, 1, 0, 0, Direction::DataOut, 1048},
     {0x55, 0x53, 0x42, 0x43, 0x01, 0x00, 0x00, 0x00, 0x18, 0x04, 0x00,
      0x00, 0x00, 0x00, 0x0A, 0x20, 0x00, 0x5C, 0x00, 0x01, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {"phase 2, both arguments, length with all four bytes",
     {0x5E, 2, 0xAB, 0xCD, Direction::DataIn, 0x12345678},
     {0x55, 0x53, 0x42, 0x43, 0x01, 0x00, 0x00, 0x00, 0x78, 0x56, 0x34,
      0x12, 0x80, 0x00, 0x0A, 0x20, 0x00, 0x5E, 0x00, 0x02, 0xAB, 0xCD,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
};

TEST(CbwBuilder, BuildsEveryByteOfTheWrapper) {
    for (const WrapperCase& c : kWrappers) {
        // A fresh builder for each case keeps the tag at 1, as the expected bytes require.
        CbwBuilder builder;
        EXPECT_EQ(builder.build(c.request), c.expected) << c.what;
    }
}

TEST(CbwBuilder, TagCountsUpFromTheFirstTagAndCrossesByteBoundaries) {
    // Starting at 0xFF makes the second tag 0x100, so the carry must move from byte 4 into byte 5.
    CbwBuilder builder(0x000000FF);
    Request r;
    Cbw first = builder.build(r);
    Cbw second = builder.build(r);
    EXPECT_EQ(factory::getLe32(&first[4]), 0xFFu);
    EXPECT_EQ(factory::getLe32(&second[4]), 0x100u);
    EXPECT_EQ(second[4], 0x00);
    EXPECT_EQ(second[5], 0x01);
    EXPECT_EQ(builder.nextTag(), 0x101u);
    // Nothing else of the wrapper depends on the tag.
    for (size_t i = 0; i < first.size(); ++i) {
        // Bytes 4 to 7 hold the tag.
        if (i < 4 || i > 7) {
            EXPECT_EQ(first[i], second[i]) << "byte " << i;
        }
    }
}

TEST(CbwBuilder, LittleEndianHelpersRoundTrip) {
    uint8_t bytes[4];
    // The values with the top bit set would show a sign extension or a shift error in either
    // helper.
    for (uint32_t value : {0u, 1u, 0xF9FFFFFFu, 0xFFFFFFF9u, 0x80000000u}) {
        factory::putLe32(bytes, value);
        EXPECT_EQ(factory::getLe32(bytes), value);
        EXPECT_EQ(bytes[0], value & 0xFF);
    }
}

}  // namespace
