// The command manager's state machine and its exact lines on standard output and error.
#include <gtest/gtest.h>

#include "FakeHost.h"
#include "LUMUSBDLL.h"
#include "LUMUSBProperty_KEO.h"

namespace {

using usbtest::FakeHost;
using usbtest::le32;
using usbtest::operate;
using usbtest::Outcome;
using usbtest::runLines;
using usbtest::Wrapper;

// The tests send requests with operate() and judge them by the Outcome (result, standard output,
// standard error) and by what host recorded in replies and readLengths.
class UsbManager : public usbtest::FrontFixture {
  protected:
    // Code 3 phase 1 with a whole 4-byte request value: leaves the command waiting.
    Outcome startConnect(uint32_t value) {
        std::string payload = le32(static_cast<int32_t>(value));
        // The payload has to be queued before operate(), because the command reads it from the
        // host during that call.
        host.payloads.push_back(payload);
        return operate(Wrapper{lumusb::kRequestConnect, 1, false, 4, 0, 0});
    }
};

TEST_F(UsbManager, OneRequestCommandStartsRepliesEndsAndLeavesTheManagerIdle) {
    Outcome o = operate(Wrapper{lumusb::kGetProtocolVersion, 1, true, 8, 1, 0});
    EXPECT_EQ(0, o.result);
    EXPECT_EQ(runLines(host), o.out);
    // The start and end messages carry no newline, so they run together when one request does
    // both.
    EXPECT_EQ("GetUSBProtocolVersion : startGetUSBProtocolVersion : end", o.err);
    EXPECT_EQ(std::vector<std::string>{"01000010"}, host.replies);

    Outcome idle = operate(Wrapper{lumusb::kGetProtocolVersion, 2, true, 8, 1, 0});
    // The command ended inside its only request, so a phase 2 request finds nothing waiting and
    // gets -2.
    EXPECT_EQ(-2, idle.result);
}

TEST_F(UsbManager, TwoRequestCommandWaitsThenAnyCodeInPhaseTwoGetsTheResult) {
    Outcome first = startConnect(1);
    EXPECT_EQ(0, first.result);
    EXPECT_EQ(runLines(host), first.out);
    EXPECT_EQ("ReqUsbConnect : start", first.err);
    EXPECT_TRUE(host.replies.empty());

    // 0x77 is not the code of the waiting command. In phase 2 the waiting command answers whatever
    // the code is, here with the outcome 0 that phase 1 left.
    Outcome second = operate(Wrapper{0x77, 2, true, 4, 0, 0});
    EXPECT_EQ(0, second.result);
    EXPECT_EQ(runLines(host), second.out);
    EXPECT_EQ("ReqUsbConnect : end", second.err);
    EXPECT_EQ(std::vector<std::string>{le32(0)}, host.replies);
    // The reply ended the command, so even its own code now finds the manager idle.
    EXPECT_EQ(-2, operate(Wrapper{lumusb::kRequestConnect, 2, true, 4, 0, 0}).result);
}

// The code is a known one, so it is the phase that stops the request. Nothing is printed, not even
// the line about an unknown command.
TEST_F(UsbManager, LaterPhaseWhileIdleDoesNothing) {
    for (bool dataIn : {true, false}) {
        Outcome o = operate(Wrapper{lumusb::kGetSerial, 2, dataIn, 32, 0, 0});
        EXPECT_EQ(-2, o.result);
        EXPECT_EQ("", o.out);
        EXPECT_EQ("", o.err);
    }
    EXPECT_TRUE(host.replies.empty());
    EXPECT_TRUE(host.readLengths.empty());
}

TEST_F(UsbManager, UnknownCodeWhileIdleReadsNothing) {
    Outcome o = operate(Wrapper{0x0A, 1, false, 16, 0, 0});
    EXPECT_EQ(-2, o.result);
    EXPECT_EQ("", o.out);
    // The code is printed as two lower-case hexadecimal digits, 0x0A as 0a. The lines of a command
    // run are absent from standard output, since no command was made.
    EXPECT_EQ("#### Don't know cmd:0a\n", o.err);
    EXPECT_TRUE(host.readLengths.empty());
    EXPECT_TRUE(host.replies.empty());
    EXPECT_EQ("#### Don't know cmd:ff\n", operate(Wrapper{0xFF, 1, true, 0, 0, 0}).err);
}

TEST_F(UsbManager, FirstPhaseReplacesAWaitingCommandNewOneFirst) {
    host.payloads.push_back(std::string(100, 'w'));  // not a whole write-ID record
    EXPECT_EQ("SetKEOWriteID : start",
              operate(Wrapper{lumusb::kSetWriteId, 1, false, 1048, 0, 0}).err);

    host.payloads.push_back(std::string(10, 's'));  // 10 of 32 bytes arrive
    Outcome replace = operate(Wrapper{lumusb::kSetSerial, 1, false, 32, 0, 0});
    EXPECT_EQ(0, replace.result);
    // The order shows the lifetimes: the new command is constructed before the old one is
    // destroyed. The error line comes first because a command was still waiting when phase 1
    // arrived.
    EXPECT_EQ("\n#### Command Creation Error\nSetKEOSerial : startSetKEOWriteID : end",
              replace.err);
    EXPECT_EQ(runLines(host), replace.out);

    // The request carries the write-ID code, yet the serial command answers, since it is the one
    // waiting. Its -7 comes from the short payload, 10 of 32 bytes. The replaced command never
    // sent a reply.
    Outcome second = operate(Wrapper{lumusb::kSetWriteId, 2, true, 4, 0, 0});
    EXPECT_EQ("SetKEOSerial : end", second.err);
    EXPECT_EQ(std::vector<std::string>{le32(-7)}, host.replies);
}

// An unknown code yields no new command, so there is nothing to replace the waiting one with. Both
// error lines appear, and the result is still 0 because a command ran.
TEST_F(UsbManager, UnknownCodeWhileWaitingLeavesTheWaitingCommandToRunTheRequest) {
    startConnect(1);
    Outcome o = operate(Wrapper{0x02, 1, true, 0, 0, 0});
    EXPECT_EQ(0, o.result);
    EXPECT_EQ("\n#### Command Creation Error\n#### Don't know cmd:02\n", o.err);
    EXPECT_EQ(runLines(host), o.out);
    EXPECT_TRUE(host.replies.empty());
    // The phase-1 request without a payload ran on the waiting command.
    operate(Wrapper{lumusb::kRequestConnect, 2, true, 4, 0, 0});
    // The outcome 0 of startConnect(1) has been overwritten by -7; a later phase 1 request
    // therefore changes what phase 2 reports.
    EXPECT_EQ(std::vector<std::string>{le32(-7)}, host.replies);
}

TEST_F(UsbManager, OtherPhasesRunTheWaitingCommandWithoutEffect) {
    startConnect(1);
    for (unsigned char phase : {0, 3, 0xFF}) {
        // The explicit length 4 is needed: a string made from the literal alone would end at its
        // first NUL and be empty.
        host.payloads.push_back(std::string("\x00\x00\x00\x00", 4));
        Outcome out = operate(Wrapper{lumusb::kRequestConnect, phase, false, 4, 0, 0});
        EXPECT_EQ(0, out.result);
        EXPECT_EQ(runLines(host), out.out);
        EXPECT_EQ("", out.err);
        Outcome in = operate(Wrapper{lumusb::kRequestConnect, phase, true, 4, 0, 0});
        EXPECT_EQ(runLines(host), in.out);
    }
    // One read comes from startConnect() and one from each of the three host-to-device requests;
    // the data-in requests read nothing.
    EXPECT_EQ((std::vector<int>{4, 4, 4, 4}), host.readLengths);
    EXPECT_TRUE(host.replies.empty());
    operate(Wrapper{lumusb::kRequestConnect, 2, true, 4, 0, 0});
    // The zero values read in the odd phases were dropped, so the outcome of phase 1 still stands.
    EXPECT_EQ(std::vector<std::string>{le32(0)}, host.replies);
}

TEST_F(UsbManager, DestroyingTheManagerEndsAWaitingCommandAndTheIdentity) {
    startConnect(1);
    CLUMUSBProperty_KEO* keo = CLUMUSBProperty_KEO::getInstance();
    // A mark in the identity singleton: reading 0 there after the manager is deleted proves that a
    // new instance was made.
    keo->writeIdInfo[0] = 0x42;
    testing::internal::CaptureStderr();
    deleteCLUMUSBCommandManager2();
    EXPECT_EQ("ReqUsbConnect : end", testing::internal::GetCapturedStderr());
    EXPECT_EQ(0, CLUMUSBProperty_KEO::getInstance()->writeIdInfo[0]);
    // The manager is made anew and the fake host installed again before the next request; the -2
    // then shows that no waiting command was carried over.
    initCLUMUSBCommandManager2();
    host.install();
    EXPECT_EQ(-2, operate(Wrapper{lumusb::kRequestConnect, 2, true, 4, 0, 0}).result);
}

}  // namespace
