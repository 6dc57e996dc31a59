/*
 * Plays the device end of a Unix sequenced-packet socket inside the test process to check how
 * EmuPortTransport connects, sends, receives and gives up, then checks which errors SgTransport
 * returns for paths that are no usable node. The fixture prepares a root with an .emu directory,
 * and a test decides whether and when listen() puts the socket there, which produces a present,
 * late or missing port. A connection completes from the listen backlog, so open() can succeed
 * before the test calls accept().
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>

#include "EmuPortTransport.h"
#include "SgTransport.h"
#include "TempDir.h"

namespace {

using factory::EmuPortTransport;

// A root directory with a port socket that a test plays the device side of.
class FakePort : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(temp_.path().empty());
        root_ = temp_.path();
        ASSERT_EQ(::mkdir((root_ + "/.emu").c_str(), 0755), 0);
    }
    void TearDown() override {
        if (listener_ >= 0) {
            ::close(listener_);
        }
    }
    void listen() {
        listener_ = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        ASSERT_GE(listener_, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::string path = EmuPortTransport::socketPath(root_);
        // The address was zeroed and one byte is held back, so the copied path stays
        // NUL-terminated.
        path.copy(address.sun_path, sizeof(address.sun_path) - 1);
        ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ASSERT_EQ(::listen(listener_, 1), 0);
    }
    // Blocks until a client has connected, so it is called after open(). The caller owns the
    // returned descriptor; TearDown closes just the listener.
    int accept() { return ::accept(listener_, nullptr, nullptr); }

    TempDir temp_{"factory-port"};
    std::string root_;
    int listener_ = -1;
};

TEST_F(FakePort, OneMessagePerTransferBothWays) {
    listen();
    EmuPortTransport transport(root_, {2000, 2000});
    ASSERT_EQ(transport.open(), 0);
    int device = accept();
    ASSERT_GE(device, 0);

    factory::CbwBuilder builder;
    factory::Request out;
    out.subCommand = 0x5E;
    out.direction = factory::Direction::DataOut;
    out.transferLength = 3;
    const uint8_t payload[] = {'a', 'b', 'c'};
    ASSERT_EQ(transport.sendOut(builder.build(out), payload, sizeof(payload)), 0);
    uint8_t buffer[64];
    // SOCK_SEQPACKET keeps message boundaries. Wrapper and payload sent as one message would
    // arrive here as 31 + 3 = 34 bytes.
    EXPECT_EQ(::recv(device, buffer, sizeof(buffer), 0), 31) << "the wrapper alone";
    EXPECT_EQ(::recv(device, buffer, sizeof(buffer), 0), 3) << "then the payload alone";
    EXPECT_EQ(std::string(buffer, buffer + 3), "abc");

    // A reply longer than the buffer reports its full length.
    const std::string reply(40, 'r');
    ASSERT_EQ(::send(device, reply.data(), reply.size(), 0), 40);
    uint8_t small[8];
    // Eight bytes are stored but 40 is returned, which lets a caller see that the message was cut.
    EXPECT_EQ(transport.receiveMessage(small, sizeof(small), 2000), 40);
    EXPECT_EQ(small[7], 'r');
    ::close(device);
}

TEST_F(FakePort, SilentDeviceTimesOut) {
    listen();
    EmuPortTransport transport(root_, {2000, 100});
    factory::CbwBuilder builder;
    uint8_t buffer[8];
    // The test never calls accept() or answers, so the 100 ms bound has to end the call.
    EXPECT_EQ(transport.receiveIn(builder.build({}), buffer, sizeof(buffer)), -ETIMEDOUT);
    EXPECT_FALSE(transport.error().empty());
}

TEST_F(FakePort, ClosedPortIsReportedNotWaitedFor) {
    listen();
    EmuPortTransport transport(root_, {2000, 10000});
    ASSERT_EQ(transport.open(), 0);
    ::close(accept());
    uint8_t buffer[8];
    // A transport that ignored the hang-up would sit out the ten seconds and return -ETIMEDOUT
    // instead.
    int got = transport.receiveMessage(buffer, sizeof(buffer), 10000);
    EXPECT_EQ(got, -ECONNRESET);
}

TEST_F(FakePort, WaitsForThePortToAppear) {
    std::thread late([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the service starts late
        listen();
    });
    EmuPortTransport transport(root_, {10000, 1000});
    int opened = transport.open();
    // Joined before the check, so the thread is done with the fixture before TearDown reads
    // listener_.
    late.join();
    EXPECT_EQ(opened, 0) << transport.error();
}

TEST_F(FakePort, NoPortWithinTheBoundFails) {
    EmuPortTransport transport(root_, {100, 100});
    EXPECT_EQ(transport.open(), -ETIMEDOUT);
    EXPECT_NE(transport.error().find("usbpd.sock"), std::string::npos) << transport.error();
    EXPECT_FALSE(transport.isOpen());
}

TEST(EmuPortTransport, OverlongRootIsRefused) {
    // A Unix socket address has room for about a hundred path bytes, so a 200-character root
    // cannot fit.
    EmuPortTransport transport("/" + std::string(200, 'x'), {100, 100});
    EXPECT_EQ(transport.open(), -ENAMETOOLONG);
}

TEST(SgTransport, RefusesWhatIsNoScsiGenericNode) {
    const struct {
        const char* node;
        int error;
    } cases[] = {
        {"", -EINVAL},
        {"/nonexistent/sg9", -ENOENT},
        {"/dev/null", -ENOTTY},
    };
    for (const auto& c : cases) {
        factory::SgTransport transport(c.node, 100);
        EXPECT_EQ(transport.open(), c.error) << c.node;
        factory::CbwBuilder builder;
        uint8_t buffer[4];
        // Receiving after a failed open() has to give the same error again, not a generic one.
        EXPECT_EQ(transport.receiveIn(builder.build({}), buffer, sizeof(buffer)), c.error)
            << c.node;
        EXPECT_FALSE(transport.error().empty());
    }
}

}  // namespace
