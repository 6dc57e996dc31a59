// The USB port relay: a zero-length message of the host is a zero-length transfer; several hosts
// attached at once have their commands reach the service one at a time, and a reply whose host
// has gone never reaches the next host.

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "TempDir.h"
#include "deployment_settings.h"
#include "factory/FactoryFixture.h"

namespace {

using factory::Cbw;
using factory::Direction;
using factory::EmuPortTransport;
using factory::FactoryClient;
using factory::Request;

const std::string kVersionOne = "01000010";

TEST(UsbPortRelay, ZeroLengthMessageReachesTheServiceAsAnEmptyRead) {
    factory_test::FactoryReader device;
    device.start();
    device.expectNoReplyTo({});
    e2e::RunResult run = device.stop();
    EXPECT_NE(run.out.find("Command Block Wrapper read Error("), std::string::npos) << run.out;
}

// Host B's version request comes between host A's unlock wrapper and its data-out message: B's
// wrapper waits until A's data went in (else the service would take it for A's passcode and B
// would get no answer).
TEST(UsbPortRelay, TwoHostsCommandsReachTheServiceOneAtATime) {
    factory_test::FactoryReader device;
    device.start();
    ASSERT_TRUE(device.client().connect(1).ok());
    EmuPortTransport other(device.reader().root(), {5000, 5000});

    factory::CbwBuilder builder(100);
    Request unlock;
    unlock.subCommand = factory::kUnlockDevice;
    unlock.direction = Direction::DataOut;
    unlock.transferLength = factory::kPasscodeSize;
    const Cbw unlockCbw = builder.build(unlock);
    ASSERT_EQ(device.port().sendMessage(unlockCbw.data(), unlockCbw.size()), 0);
    Request version;
    version.subCommand = factory::kGetProtocolVersion;
    version.argument1 = 1;
    version.transferLength = factory::kVersionSize;
    const Cbw versionCbw = builder.build(version);
    ASSERT_EQ(other.sendMessage(versionCbw.data(), versionCbw.size()), 0);
    std::vector<uint8_t> passcode(factory::kPasscodeSize, 0);
    const std::string code = READER_UNLOCK_PASSCODE;
    std::copy(code.begin(), code.end(), passcode.begin());
    ASSERT_EQ(device.port().sendMessage(passcode.data(), passcode.size()), 0);

    std::vector<uint8_t> reply(64);
    const int got = other.receiveMessage(reply.data(), reply.size(), 20000);
    ASSERT_EQ(got, static_cast<int>(factory::kVersionSize)) << other.error();
    EXPECT_EQ(std::string(reply.begin(), reply.begin() + got), kVersionOne);
    // B's request came between A's two: A asks again, as a real device wants it.
    EXPECT_TRUE(device.client().unlock(READER_UNLOCK_PASSCODE).ok());
}

// A host asks for the SIM information, which the service takes long to read, and goes away; the
// next host's first request gets its own reply, not the SIM information.
TEST(UsbPortRelay, ReplyWhoseHostHasGoneIsDropped) {
    // Outside the reader's trees: the reader's script waits for a file here.
    TempDir dir{"relay", e2e::scratchDirectory()};
    const std::string release = dir.path() + "/release";
    factory_test::FactoryReader device({"--sim=89490000001 310260 ICCID1"});
    device.putScript("getsim.sh", "for _ in $(seq 1200); do [ -e " + release +
                                      " ] && break; sleep 0.05; done\n"
                                      "exec cat \"$READER_EMU_ROOT/.emu/sim\"\n");
    device.start();
    Request sim;
    sim.subCommand = factory::kGetSimInfo;
    sim.transferLength = factory::kSimInfoSize;
    const Cbw simCbw = factory::CbwBuilder(7).build(sim);
    ASSERT_EQ(device.port().sendMessage(simCbw.data(), simCbw.size()), 0);
    // The service has the request when its start line is in its log.
    for (int i = 0; i < 20000 &&
                    device.reader().errorSoFar(device.servicePid()).find("GetKEOSimInfo : start") ==
                        std::string::npos;
         ++i) {
        usleep(1000);
    }
    device.detach();

    EmuPortTransport next(device.reader().root(), {20000, 20000});
    FactoryClient client(next);
    Request version;
    version.subCommand = factory::kGetProtocolVersion;
    version.argument1 = 1;
    version.transferLength = factory::kVersionSize;
    const Cbw versionCbw = factory::CbwBuilder(8).build(version);
    ASSERT_EQ(next.sendMessage(versionCbw.data(), versionCbw.size()), 0);
    writeFile(release, "go\n");
    std::vector<uint8_t> reply(64);
    const int got = next.receiveMessage(reply.data(), reply.size(), 20000);
    ASSERT_EQ(got, static_cast<int>(factory::kVersionSize)) << "got the gone host's reply";
    EXPECT_EQ(std::string(reply.begin(), reply.begin() + got), kVersionOne);
}

}  // namespace
