/*
 * Checks the record that make_pic_request builds, once as raw bytes and once through its members.
 * The byte view goes through field(), which copies the whole record, so a member that moves or
 * changes size shows up as a wrong value. The member view covers the exchange of width and height
 * and the narrowing of mode.
 */
#include "pic_request.h"

#include <gtest/gtest.h>

#include <cstring>

#include "pic_update.h"

namespace {

// Little-endian field of width bytes at offset in the record's bytes.
long long field(const pic_request& req, size_t offset, size_t width) {
    unsigned char bytes[sizeof(pic_request)];
    std::memcpy(bytes, &req, sizeof bytes);
    unsigned long long v = 0;
    for (size_t i = 0; i < width; ++i) {
        // The byte is widened before the shift because it would otherwise be promoted only to int,
        // too narrow for the upper bytes of an 8-byte field.
        v |= static_cast<unsigned long long>(bytes[offset + i]) << (8 * i);
    }
    // A 4-byte field passes through int32_t to keep its sign: bytes F6 FF FF FF give -10, not
    // 4294967286. A 2-byte field stays unsigned.
    if (width == 4) {
        return static_cast<int32_t>(static_cast<uint32_t>(v));
    }
    return static_cast<long long>(v);
}

TEST(PicRequestTest, FieldsSitAtTheirOffsetsOfTheTwentyFourBytes) {
    EXPECT_EQ(sizeof(pic_request), 24u);
    pic_request req = make_pic_request(3, 2, true, -10, 20, 100, 50);
    EXPECT_EQ(field(req, 0, 2), 2);     // mode
    EXPECT_EQ(field(req, 2, 2), 1);     // partial
    EXPECT_EQ(field(req, 4, 4), 3);     // rotation
    EXPECT_EQ(field(req, 8, 4), -10);   // x
    EXPECT_EQ(field(req, 12, 4), 20);   // y
    EXPECT_EQ(field(req, 16, 4), 50);   // width: the caller's height for an odd rotation
    EXPECT_EQ(field(req, 20, 4), 100);  // height: the caller's width
}

TEST(PicRequestTest, SizesExchangeForOddRotationsOnly) {
    struct Case {
        int rotation;
        int width, height;
    } cases[] = {{0, 1024, 600}, {1, 600, 1024}, {2, 1024, 600}, {3, 600, 1024}};
    for (const Case& c : cases) {
        pic_request req = make_pic_request(c.rotation, 1, false, 4, 5, 1024, 600);
        EXPECT_EQ(req.width, c.width) << "rotation " << c.rotation;
        EXPECT_EQ(req.height, c.height) << "rotation " << c.rotation;
        EXPECT_EQ(req.x, 4);  // x and y are never exchanged
        EXPECT_EQ(req.y, 5);
        EXPECT_EQ(req.partial, 0);
    }
}

TEST(PicRequestTest, ModeKeepsItsLowSixteenBits) {
    EXPECT_EQ(make_pic_request(0, 0x12345, false, 0, 0, 1, 1).mode, 0x2345);
    // Comparing equal to 0xFFFF rather than -1 also requires mode to be unsigned.
    EXPECT_EQ(make_pic_request(0, -1, false, 0, 0, 1, 1).mode, 0xFFFF);
}

}  // namespace
