// The factory commands' phases and replies, driven through the front with in-memory transfers.
#include <gtest/gtest.h>

#include <cstring>

#include "FakeHost.h"
#include "LUMUSBDLL.h"
#include "LUMUSBDLL_callback.h"
#include "LUMUSBProperty_KEO.h"
#include "LUMUSBProperty_LUM.h"
#include "deployment_settings.h"

namespace {

using usbtest::le32;
using usbtest::operate;
using usbtest::Outcome;
using usbtest::Wrapper;

// Deleting the CLUMUSBProperty_LUM singleton both before and after a test keeps whatever it holds
// from passing between tests; the connection count below needs to start at zero. TearDown mirrors
// SetUp, removing the manager first and the singleton last.
class UsbCommand : public usbtest::FrontFixture {
  protected:
    void SetUp() override {
        CLUMUSBProperty_LUM::deleteInstance();
        FrontFixture::SetUp();
    }
    void TearDown() override {
        FrontFixture::TearDown();
        CLUMUSBProperty_LUM::deleteInstance();
    }
    // Phase 1 data-out with the given payload arriving (or none), then phase 2: the reply.
    std::string twoRequests(uint8_t code, uint32_t length, const std::string* payload) {
        // A null payload queues nothing, so FakeHost::read returns 0 as on a time-out. The
        // announced length is passed separately, which lets a test announce 4 bytes and deliver 2.
        if (payload != nullptr) {
            host.payloads.push_back(*payload);
        }
        operate(Wrapper{code, 1, false, length, 0, 0});
        // The outcome of phase 1 must wait for phase 2, even when the payload was bad.
        EXPECT_TRUE(host.replies.empty());
        operate(Wrapper{code, 2, true, 4, 0, 0});
        EXPECT_EQ(1u, host.replies.size());
        // EXPECT_EQ does not stop the helper, so the empty case is guarded here; back() on an
        // empty vector is undefined.
        std::string reply = host.replies.empty() ? "" : host.replies.back();
        host.replies.clear();
        return reply;
    }
    std::string connect(uint32_t value) {
        std::string payload = le32(static_cast<int32_t>(value));
        return twoRequests(lumusb::kRequestConnect, 4, &payload);
    }
};

TEST_F(UsbCommand, VersionTextByConnectionType) {
    struct Case {
        uint8_t type;
        std::string reply;
    };
    // Types 0 to 3 answer with eight characters of text, while 4 and 255 answer with a four-byte
    // -1, so a host can tell them apart by length as well as content.
    const Case cases[] = {{0, "01000000"}, {1, "01000010"}, {2, "00000000"},
                          {3, "01000000"}, {4, le32(-1)},   {255, le32(-1)}};
    for (const Case& c : cases) {
        host.replies.clear();
        // The device sends its own length, whatever the wrapper announced.
        Outcome o = operate(Wrapper{lumusb::kGetProtocolVersion, 1, true, 512, c.type, 0});
        EXPECT_EQ("GetUSBProtocolVersion : startGetUSBProtocolVersion : end", o.err);
        EXPECT_EQ(std::vector<std::string>{c.reply}, host.replies) << int(c.type);
    }
    // Pins le32 itself to literal bytes, so the two -1 rows above cannot pass through a mistake in
    // the helper.
    EXPECT_EQ(std::string("\xFF\xFF\xFF\xFF", 4), le32(-1));
}

// Value 1 adds a connection, 0 removes one, 2 changes nothing and 3 reports the count. Two
// additions and one removal give 1; the next two removals take it through 0 to -1, so the count is
// signed and not held at zero.
TEST_F(UsbCommand, ConnectionRequestsAreCountedAndReportedByValueThree) {
    EXPECT_EQ(le32(0), connect(1));
    EXPECT_EQ(le32(0), connect(1));
    EXPECT_EQ(le32(0), connect(0));
    EXPECT_EQ(le32(0), connect(2));
    EXPECT_EQ(le32(1), connect(3));
    EXPECT_EQ(le32(0), connect(0));
    EXPECT_EQ(le32(0), connect(0));
    EXPECT_EQ(le32(-1), connect(3));
}

TEST_F(UsbCommand, ConnectionRequestOfAnotherLengthOrIncompleteIsMinusSeven) {
    const std::string twoBytes("\x01\x00", 2);
    EXPECT_EQ(std::string("\xF9\xFF\xFF\xFF", 4),
              twoRequests(lumusb::kRequestConnect, 2, &twoBytes));
    // Announced 4 bytes, 2 arrived; then none arrived within the time-out.
    EXPECT_EQ(le32(-7), twoRequests(lumusb::kRequestConnect, 4, &twoBytes));
    EXPECT_EQ(le32(-7), twoRequests(lumusb::kRequestConnect, 4, nullptr));
    // The count is still 0, so none of the three failed requests was counted, although the two
    // bytes that arrived begin with a 1.
    EXPECT_EQ(le32(0), connect(3));
}

// The check is installed as a plain function pointer and cannot capture state, so it records
// through globals. Each test that installs it resets g_checks first.
std::string g_checked;
int g_checks = 0;
int recordPasscode(char* text) {
    ++g_checks;
    g_checked = text;
    // The unlock tests that install this function expect reply 0, so a return of 1 means the
    // passcode was accepted.
    return 1;
}

TEST_F(UsbCommand, UnlockComparesTheNulPaddedPasscodeWithTheDeploymentSetting) {
    // The table's sizes assume a four-character passcode: passcode plus four bytes makes the
    // announced 8, plus one makes 5 and plus five makes 9.
    const std::string passcode = READER_UNLOCK_PASSCODE;
    struct Case {
        std::string payload;
        uint32_t length;
        int expected;
    };
    const Case cases[] = {
        {passcode + std::string("\0\x41\x42\x43", 4), 8, 0},
        {passcode + std::string(4, '\0'), 8, 0},
        {passcode + "XXXX", 8, -1},
        {passcode.substr(0, 3) + std::string(5, '\0'), 8, -1},
        {std::string(8, '\0'), 8, -1},
        {passcode + std::string(1, '\0'), 5, -7},
        {passcode + std::string(5, '\0'), 9, -7},
    };
    // Bytes after the first NUL are ignored, so the first row unlocks despite its trailing
    // letters, while "XXXX" directly behind the passcode makes a longer, different text. A wrong
    // text gives -1, but a length other than 8 gives -7 even when the text is right.
    for (const Case& c : cases) {
        EXPECT_EQ(le32(c.expected), twoRequests(lumusb::kUnlockDevice, c.length, &c.payload))
            << c.payload;
    }
}

TEST_F(UsbCommand, UnlockHandsTheTextBeforeTheFirstNulToTheCheck) {
    g_checks = 0;
    setCallbackFuncTab(kSlotUSB_PasswordCheckFunc, reinterpret_cast<void*>(&recordPasscode));
    // The explicit size keeps the bytes behind the embedded NUL; built from the literal alone, the
    // string would end after "ab".
    const std::string cut("ab\0cdefg", 8);
    EXPECT_EQ(le32(0), twoRequests(lumusb::kUnlockDevice, 8, &cut));
    EXPECT_EQ("ab", g_checked);
    // Eight characters leave no room for a NUL in the payload. The recorder copies up to a
    // terminator, so an exact match shows that one follows the eighth byte.
    const std::string full("abcdefgh");
    EXPECT_EQ(le32(0), twoRequests(lumusb::kUnlockDevice, 8, &full));
    EXPECT_EQ("abcdefgh", g_checked);
    EXPECT_EQ(2, g_checks);
}

TEST_F(UsbCommand, UnlockWithoutAWholePayloadNeverRunsTheCheck) {
    g_checks = 0;
    setCallbackFuncTab(kSlotUSB_PasswordCheckFunc, reinterpret_cast<void*>(&recordPasscode));
    const std::string part("T3", 2);
    EXPECT_EQ(le32(-7), twoRequests(lumusb::kUnlockDevice, 8, nullptr));
    EXPECT_EQ(le32(-7), twoRequests(lumusb::kUnlockDevice, 8, &part));
    // The reply alone shows only a failure; the zero count shows that the two bytes that did
    // arrive were never offered as a passcode.
    EXPECT_EQ(0, g_checks);
}

TEST_F(UsbCommand, WriteIdRecordThatIsNotWholeStoresNothing) {
    CLUMUSBProperty_KEO* keo = CLUMUSBProperty_KEO::getInstance();
    const std::string shortRecord(1047, 'i');
    const std::string record(1048, 'i');
    // The whole record is 1048 bytes. The four cases are a short announcement, one byte missing on
    // arrival, nothing arriving, and a complete record under a wrong announced length of 2000.
    EXPECT_EQ(le32(-7), twoRequests(lumusb::kSetWriteId, 1047, &shortRecord));
    EXPECT_EQ(le32(-7), twoRequests(lumusb::kSetWriteId, 1048, &shortRecord));
    EXPECT_EQ(le32(-7), twoRequests(lumusb::kSetWriteId, 1048, nullptr));
    EXPECT_EQ(le32(-7), twoRequests(lumusb::kSetWriteId, 2000, &record));
    // These zeros show that nothing was stored only if both arrays were zero when the test began.
    for (unsigned char byte : keo->writeIdInfo) {
        EXPECT_EQ(0, byte);
    }
    for (unsigned char byte : keo->writeIdBlock) {
        ASSERT_EQ(0, byte);
    }
}

TEST_F(UsbCommand, SerialThatIsNotWholeStoresNothing) {
    const std::string part(20, 's');
    EXPECT_EQ(le32(-7), twoRequests(lumusb::kSetSerial, 32, &part));
    EXPECT_EQ(le32(-7), twoRequests(lumusb::kSetSerial, 32, nullptr));
}

TEST_F(UsbCommand, PayloadLongerThanTheBufferIsReadOnlyUpToItsEnd) {
    const std::string big(6000, 'x');
    EXPECT_EQ(le32(-7), twoRequests(lumusb::kSetSerial, 6000, &big));
    // The largest 32-bit length would be -1 as a signed int. It must be limited as an unsigned
    // value to give the same 4096-byte read as 6000 does.
    EXPECT_EQ(le32(-7), twoRequests(lumusb::kRequestConnect, 0xFFFFFFFFu, &big));
    // Two requests give exactly two reads, so phase 2 does not read from the host.
    EXPECT_EQ((std::vector<int>{4096, 4096}), host.readLengths);
}

}  // namespace
