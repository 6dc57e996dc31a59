// The USB port relay delivers a zero-length message of the host as a zero-length transfer: the
// service's read returns 0, which it reports, and the port stays attached.

#include <gtest/gtest.h>

#include <string>

#include "factory/FactoryFixture.h"

namespace {

TEST(UsbPortRelay, ZeroLengthMessageReachesTheServiceAsAnEmptyRead) {
    factory_test::FactoryReader device;
    device.start();
    device.expectNoReplyTo({});
    e2e::RunResult run = device.stop();
    EXPECT_NE(run.out.find("Command Block Wrapper read Error("), std::string::npos) << run.out;
}

}  // namespace
