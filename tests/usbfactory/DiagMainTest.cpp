// Port transport and wrapper intake of the service.
#include "diagmain.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "FakeHost.h"
#include "WaitInterpose.h"

namespace {

using usbtest::buildWrapper;
using usbtest::Wrapper;

// Stands in for the USB port with a socket pair. SOCK_SEQPACKET keeps message boundaries, so one
// read takes one message, which a stream socket would not guarantee.
class UsbPort : public testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds)); }
    void TearDown() override {
        close(fds[0]);
        // A test that closes the host end itself sets the entry to -1, so it is not closed a
        // second time here.
        if (fds[1] >= 0) {
            close(fds[1]);
        }
    }
    bool peerHasNothing() {
        char byte;
        // EAGAIN means that the connection is open and no message is waiting. An empty message or
        // a closed peer would make recv return 0, and the helper would then answer false.
        return recv(fds[1], &byte, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN;
    }
    int fds[2] = {-1, -1};  // [0] the service's port, [1] the host
};

TEST_F(UsbPort, ReadCallbackDeliversOneMessage) {
    // Both messages are queued before the first read. Although 16 bytes would hold all eight, the
    // reads must return 5 and then 3.
    ASSERT_EQ(5, send(fds[1], "hello", 5, 0));
    ASSERT_EQ(3, send(fds[1], "abc", 3, 0));
    char buffer[16] = {};
    testing::internal::CaptureStdout();
    EXPECT_EQ(5, rFunc(fds[0], buffer, sizeof buffer));
    EXPECT_EQ(3, rFunc(static_cast<long long>(fds[0]), buffer, sizeof buffer));
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    // The second message overwrites only the first three bytes of "hello", leaving "abclo": the
    // callback adds no terminator and does not clear the buffer.
    EXPECT_EQ("abclo", std::string(buffer));
}

TEST_F(UsbPort, ReadCallbackUsesOnlyTheLowWordOfTheUserValue) {
    ASSERT_EQ(2, send(fds[1], "ok", 2, 0));
    char buffer[4] = {};
    // The upper half holds a stray 0x7A, so using all 64 bits would not give a valid descriptor.
    // The unsigned cast keeps the low half from being sign-extended over it.
    long long user = (0x7ALL << 32) | static_cast<unsigned int>(fds[0]);
    EXPECT_EQ(2, rFunc(user, buffer, sizeof buffer));
}

TEST_F(UsbPort, ReadCallbackTimesOutSilentlyAfterThreeSeconds) {
    char buffer[4];
    SimulatedWaits waits;
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, rFunc(fds[0], buffer, sizeof buffer));
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_EQ(waits.elapsedMs(), 3000);
    EXPECT_EQ(waits.unboundedWaits(), 0);
}

TEST_F(UsbPort, ReadBelowMinusOneDoesNotWait) {
    // With the peer closed, a read returns 0 at once, so the test cannot hang when the wait is
    // left out.
    close(fds[1]);
    fds[1] = -1;
    char buffer[4];
    // The message prints errno, and a read that ends with 0 does not set it; clearing it first
    // makes the expected 0x0 certain.
    errno = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, rFuncWithSelect(fds[0], buffer, sizeof buffer, -2));
    EXPECT_EQ("Command Block Wrapper read Error(0x0)!!\n", testing::internal::GetCapturedStdout());
}

TEST_F(UsbPort, FailedReadIsReported) {
    char buffer[4];
    testing::internal::CaptureStdout();
    // Descriptor -1 makes the read fail with EBADF, which is 9 on Linux and appears as 0x9. Unlike
    // the closed peer, this returns -1.
    EXPECT_EQ(-1, rFuncWithSelect(-1, buffer, sizeof buffer, -2));
    EXPECT_EQ("Command Block Wrapper read Error(0x9)!!\n", testing::internal::GetCapturedStdout());
}

TEST_F(UsbPort, InterruptedWaitIsRepeatedNotTakenForData) {
    // Should the interrupted wait be taken for data, the read finds nothing and fails at once.
    ASSERT_EQ(0, fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK));
    char buffer[4];
    SimulatedWaits waits;
    // The one-second limit covers the whole call. Starting a full second again after the
    // interruption would push the elapsed time past 1000 ms.
    waits.interruptNextWait(50);
    testing::internal::CaptureStdout();
    int got = rFuncWithSelect(fds[0], buffer, sizeof buffer, 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(0, got);
    EXPECT_EQ("", out);
    EXPECT_EQ(waits.elapsedMs(), 1000) << "the wait goes on to its first deadline";
}

TEST_F(UsbPort, WriteCallbackSendsOneMessageAndNothingForEmptyLengths) {
    EXPECT_EQ(0, wFunc(fds[0], "x", 0));
    EXPECT_EQ(0, wFunc(fds[0], "x", -5));
    // Had a length of 0 been passed on to the socket, the host would have received an empty
    // message and this would be false.
    EXPECT_TRUE(peerHasNothing());
    EXPECT_EQ(4, wFunc(fds[0], "data", 4));
    char buffer[8] = {};
    EXPECT_EQ(4, recv(fds[1], buffer, sizeof buffer, 0));
    EXPECT_EQ("data", std::string(buffer));
}

TEST_F(UsbPort, WriteCallbackFailureGivesZero) {
    // A failed write returns 0, not -1 as a failed read does, so a caller cannot tell it from an
    // empty write.
    EXPECT_EQ(0, wFunc(-1, "data", 4));
}

class UsbIntake : public usbtest::FrontFixture {};

TEST_F(UsbIntake, ForeignBlocksAreRejectedWithTheirLine) {
    struct Case {
        std::vector<unsigned char> block;
        const char* line;
    };
    std::vector<unsigned char> reversed =
        buildWrapper(Wrapper{lumusb::kGetProtocolVersion, 1, true, 8, 0, 0});
    // The accepted signature bytes are 55 53 42 43 in memory; here they stand in the opposite
    // order.
    reversed[0] = 0x43;
    reversed[1] = 0x42;
    reversed[2] = 0x53;
    reversed[3] = 0x55;
    std::vector<unsigned char> otherCode =
        buildWrapper(Wrapper{lumusb::kGetProtocolVersion, 1, true, 8, 0, 0});
    // Offset 15 is the first byte of the command block, the operation. The signature stays valid,
    // so the block passes that test and is refused at the next one.
    otherCode[15] = 0x28;
    const Case cases[] = {{reversed, "Not scsi cmd\n"}, {otherCode, "CODE error\n"}};
    for (const Case& c : cases) {
        std::vector<unsigned char> block = c.block;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // A refused block returns 0, just as an accepted one can, so only the printed line and the
        // untouched host show the refusal.
        EXPECT_EQ(0, scsi_cmd(block.data(), static_cast<int>(block.size())));
        EXPECT_EQ(c.line, testing::internal::GetCapturedStdout());
        EXPECT_EQ("", testing::internal::GetCapturedStderr());
    }
    EXPECT_TRUE(host.replies.empty());
    EXPECT_TRUE(host.readLengths.empty());
}

TEST_F(UsbIntake, AcceptedBlockReachesTheCommandLayerWhateverItsLength) {
    unsigned char intake[64];
    std::vector<unsigned char> earlier =
        buildWrapper(Wrapper{lumusb::kGetProtocolVersion, 1, true, 8, 1, 0});
    std::memcpy(intake, earlier.data(), earlier.size());
    // A later read of 16 bytes: the rest of the buffer still holds the earlier wrapper.
    const unsigned char head[16] = {0x55, 0x53, 0x42, 0x43, 0,    0, 0,  0,
                                    8,    0,    0,    0,    0x80, 0, 16, 0x20};
    // Only bytes 0 to 15 are replaced. The sub-command, phase and argument come from the earlier
    // wrapper, whose connection type 1 leads to the reply "01000010".
    std::memcpy(intake, head, sizeof head);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, scsi_cmd(intake, 16));
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::vector<std::string>{"01000010"}, host.replies);

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::vector<unsigned char> idle =
        buildWrapper(Wrapper{lumusb::kGetProtocolVersion, 2, true, 8, 1, 0});
    // The version command replies in phase 1 and has nothing to do in phase 2; scsi_cmd hands back
    // the resulting -2.
    EXPECT_EQ(-2, scsi_cmd(idle.data(), 31));
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    testing::internal::GetCapturedStderr();
}

TEST(UsbPortOpen, MissingPortFailsWithItsMessage) {
    struct stat status;
    // On a machine that has the port, opening it could succeed and usbfactory_main could start
    // serving, so the test is skipped there.
    if (stat("/dev/usbpd", &status) == 0) {
        GTEST_SKIP() << "this machine has a USB device port";
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(-ENOENT, initport());
    EXPECT_EQ("port open error\n: No such file or directory\n",
              testing::internal::GetCapturedStderr());
    testing::internal::CaptureStderr();
    EXPECT_EQ(1, usbfactory_main());
    testing::internal::GetCapturedStderr();
    // The service must give up with no manager left behind, as the lifetime tests expect a null
    // pointer at their start.
    EXPECT_EQ(nullptr, g_pMgr);
}

TEST(UsbPortOpen, DeinitportCloses) {
    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds));
    EXPECT_EQ(0, deinitport(fds[0]));
    // The second close fails because the descriptor is already gone. Nothing may open a descriptor
    // between the two calls, or its number could be reused.
    EXPECT_EQ(-1, deinitport(fds[0]));
    close(fds[1]);
}

}  // namespace
