// The C-callable front: manager lifetime, the request record built from a wrapper.
#include <gtest/gtest.h>

#include "FakeHost.h"
#include "LUMUSBDLL.h"

namespace {

using usbtest::buildWrapper;
using usbtest::FakeHost;
using usbtest::FrontFixture;
using usbtest::operate;
using usbtest::Wrapper;

TEST(UsbFrontLifetime, ManagerPointerFollowsInitAndDelete) {
    EXPECT_EQ(nullptr, g_pMgr);
    initCLUMUSBCommandManager2();
    EXPECT_NE(nullptr, g_pMgr);
    deleteCLUMUSBCommandManager2();
    EXPECT_EQ(nullptr, g_pMgr);
    // Deleting twice must do no harm: with the pointer already null, the call leaves it null.
    deleteCLUMUSBCommandManager2();
    EXPECT_EQ(nullptr, g_pMgr);
    EXPECT_EQ(44, getCommandSize2());
}

TEST(UsbFrontLifetime, UseWithoutAManagerIsRefused) {
    // A manager left by an earlier test would make the refusals below meaningless, so the test
    // stops here in that case.
    ASSERT_EQ(nullptr, g_pMgr);
    // The wrapper is a valid request, so the -2 can come only from the absent manager. Installing
    // callbacks without one gives a different code, -1.
    std::vector<unsigned char> wrapper =
        buildWrapper(Wrapper{lumusb::kGetProtocolVersion, 1, true, 8, 0, 0});
    EXPECT_EQ(-2, Operate2(wrapper.data()));
    EXPECT_EQ(-1, SetCallbackRWFunc(0, nullptr, nullptr));
}

using UsbFront = FrontFixture;

TEST_F(UsbFront, FlagsBitSevenAloneGivesTheDirection) {
    struct Case {
        unsigned char flags;
        bool dataIn;
    };
    // 0xFF and 0x7F differ only in bit 7, as do 0x80 and 0x00, so the other seven bits are shown
    // not to matter.
    const Case cases[] = {{0x80, true}, {0xFF, true}, {0x00, false}, {0x7F, false}};
    for (const Case& c : cases) {
        host.replies.clear();
        host.readLengths.clear();
        std::vector<unsigned char> wrapper =
            buildWrapper(Wrapper{lumusb::kGetProtocolVersion, 1, true, 8, 1, 0});
        // The Wrapper type can express only two flag values, so the byte is overwritten after
        // building.
        wrapper[12] = c.flags;
        EXPECT_EQ(0, operate(wrapper).result);
        if (c.dataIn) {
            ASSERT_EQ(1u, host.replies.size()) << int(c.flags);
            EXPECT_EQ("01000010", host.replies[0]);
            EXPECT_TRUE(host.readLengths.empty());
        } else {
            EXPECT_TRUE(host.replies.empty()) << int(c.flags);
            // Sent as data-out, the version command reads the announced 8 bytes instead of
            // replying. The queue is empty, so the read gets nothing, and the result is still 0.
            EXPECT_EQ(std::vector<int>{8}, host.readLengths);
        }
    }
}

TEST_F(UsbFront, TransferLengthIsTheLittleEndianWordAtOffsetEight) {
    std::vector<unsigned char> wrapper =
        buildWrapper(Wrapper{lumusb::kRequestConnect, 1, false, 0, 0, 0});
    // The bytes 00 04 00 00 are 0x0400, or 1024, in little-endian order. Read the other way round
    // they would be 262144, so the recorded length shows which order was used.
    wrapper[8] = 0x00;
    wrapper[9] = 0x04;
    wrapper[10] = 0x00;
    wrapper[11] = 0x00;
    operate(wrapper);
    EXPECT_EQ(std::vector<int>{1024}, host.readLengths);
}

TEST_F(UsbFront, BytesOutsideTheProtocolDoNotChangeTheBehaviour) {
    const Wrapper request{0x01, 1, true, 64, 2, 0};
    usbtest::Outcome plain = operate(request);
    std::vector<std::string> plainReplies = host.replies;
    host.replies.clear();

    std::vector<unsigned char> varied = buildWrapper(request);
    varied[4] = 0xDE;  // tag
    varied[7] = 0xAD;
    varied[13] = 0x05;  // LUN
    varied[14] = 0x0A;  // command-block length
    varied[16] = 0x99;  // command-block byte 1
    varied[18] = 0x98;  // byte 3
    varied[21] = 0x97;  // byte 6, argument 2
    // The wrapper is 31 bytes long, so 30 is its last index. The loop fills the rest of the
    // command block with the distinct values 0xB6 to 0xBE.
    for (int i = 22; i <= 30; ++i) {
        varied[i] = static_cast<unsigned char>(0xA0 + i);  // bytes 7 to 15
    }
    usbtest::Outcome other = operate(varied);
    EXPECT_EQ(plain.result, other.result);
    EXPECT_EQ(plain.out, other.out);
    EXPECT_EQ(plain.err, other.err);
    EXPECT_EQ(plainReplies, host.replies);
    // Equal replies could both be wrong, so the literal answer for connection type 2 is checked as
    // well.
    EXPECT_EQ(std::vector<std::string>{"00000000"}, host.replies);
}

TEST_F(UsbFront, CallbacksCanBeReplacedBetweenRequests) {
    FakeHost payloadHost;
    payloadHost.payloads.push_back(std::string("\x01\x00\x00\x00", 4));
    payloadHost.install();
    operate(Wrapper{lumusb::kRequestConnect, 1, false, 4, 0, 0});
    // The result of phase 1 must outlive the change of callbacks: the payload comes from one host
    // and the reply goes to the other.
    host.install();
    operate(Wrapper{lumusb::kRequestConnect, 2, true, 4, 0, 0});
    EXPECT_TRUE(payloadHost.replies.empty());
    EXPECT_EQ(std::vector<std::string>{usbtest::le32(0)}, host.replies);
}

}  // namespace
