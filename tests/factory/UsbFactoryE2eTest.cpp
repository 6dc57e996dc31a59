// usbfactory on an emulated reader, driven through the factory host: wrapper intake, the
// manager's handling of requests, and the commands without storage.

#include <gtest/gtest.h>

#include "FactoryFixture.h"
#include "deployment_settings.h"

namespace factory_test {
namespace {

using factory::Reply;

// Types 0 to 3 are answered with a version text as payload; the larger ones get a bare result of
// -1 and no payload.
TEST_F(FactoryTest, VersionTextForEachConnectionType) {
    const struct {
        uint8_t type;
        const char* text;  // null: refused with -1
    } cases[] = {
        {0, "01000000"}, {1, "01000010"}, {2, "00000000"}, {3, "01000000"},
        {4, nullptr},    {200, nullptr},  {255, nullptr},
    };
    for (const auto& c : cases) {
        Reply reply = device.client().version(c.type);
        if (c.text != nullptr) {
            ASSERT_EQ(reply.kind, Reply::Payload) << "type " << int(c.type);
            EXPECT_EQ(textOf(reply.payload), c.text) << "type " << int(c.type);
        } else {
            ASSERT_EQ(reply.kind, Reply::Result) << "type " << int(c.type);
            EXPECT_EQ(reply.result, -1) << "type " << int(c.type);
        }
    }
    e2e::RunResult run = device.stop();
    // Each version command lives for its one request.
    std::string lines;
    // Seven is the number of rows in cases, refused types included, so a new row needs a higher
    // count here. The start and end messages carry no newline, hence the run-together text.
    for (size_t i = 0; i < 7; ++i) {
        lines += "GetUSBProtocolVersion : startGetUSBProtocolVersion : end";
    }
    EXPECT_EQ(run.err, lines);
}

TEST_F(FactoryTest, ConnectionRequestsAreCountedAndReportedByValueThree) {
    const struct {
        uint32_t value;
        int32_t result;
    } steps[] = {
        {0, 0}, {3, -1},                           // a fresh count goes negative
        {1, 0}, {1, 0},  {1, 0},          {3, 2},  // and up again
        {2, 0}, {4, 0},  {0xFFFFFFFF, 0},          // other values change nothing
        {3, 2}, {0, 0},  {3, 1},
    };
    // The steps share one count in the running service, so their order matters. Value 0 takes it
    // to -1, three times value 1 brings it to 2, the values 2, 4 and 0xFFFFFFFF leave it there,
    // and the last 0 makes it 1. Except for value 3, the reply is 0 and not the new count.
    for (const auto& step : steps) {
        Reply reply = device.client().connect(step.value);
        ASSERT_EQ(reply.kind, Reply::Result) << "value " << step.value;
        EXPECT_EQ(reply.result, step.result) << "value " << step.value;
    }
}

TEST_F(FactoryTest, PayloadsOfTheWrongLengthAreAnsweredMinusSeven) {
    // A connection request carries 4 payload bytes and an unlock request 8. The row with the
    // passcode and one NUL is a wrong length as long as the passcode does not have exactly 7
    // characters.
    const struct {
        uint8_t subCommand;
        Bytes payload;
    } cases[] = {
        {factory::kRequestConnect, {0x01, 0x00}},
        {factory::kRequestConnect, {0x01, 0x00, 0x00, 0x00, 0x00}},
        {factory::kUnlockDevice, bytesOf(std::string(READER_UNLOCK_PASSCODE) + '\0')},
        {factory::kUnlockDevice, Bytes(9, 0)},
    };
    for (const auto& c : cases) {
        Reply reply = device.client().writeCommand(c.subCommand, c.payload);
        ASSERT_EQ(reply.kind, Reply::Result);
        EXPECT_EQ(reply.result, factory::kResultWrongLength)
            << "code " << int(c.subCommand) << ", " << c.payload.size() << " bytes";
    }
    // The connection count was not touched by the refused requests.
    EXPECT_EQ(device.client().connect(3).result, 0);
}

TEST_F(FactoryTest, UnlockAcceptsOnlyTheConfiguredPasscode) {
    // The payloads below are filled up to 8 bytes, so the configured passcode must be shorter than
    // 8 characters; a longer one would make 8 - passcode.size() wrap around.
    const std::string passcode = READER_UNLOCK_PASSCODE;
    Bytes withTrailer = bytesOf(passcode);
    withTrailer.push_back(0);
    // With a four-character passcode this gives the four characters, the NUL and three bytes of
    // 0xA5.
    while (withTrailer.size() < 8) {
        withTrailer.push_back(0xA5);  // bytes after the NUL do not count
    }
    // Without a NUL after the passcode the Z bytes belong to the compared text, which makes it
    // longer than the configured one.
    Bytes noNul = bytesOf(passcode);
    noNul.resize(8, 'Z');
    const struct {
        const char* what;
        Bytes payload;
        int32_t result;
    } cases[] = {
        {"right passcode, NUL-padded", bytesOf(passcode + std::string(8 - passcode.size(), '\0')),
         0},
        {"right passcode, NUL and other bytes", withTrailer, 0},
        {"passcode with more characters", noNul, -1},
        {"wrong passcode", bytesOf(std::string("wrong\0\0\0", 8)), -1},
        {"empty passcode", Bytes(8, 0), -1},
        {"first character only", bytesOf(passcode.substr(0, 1) + std::string(7, '\0')), -1},
    };
    for (const auto& c : cases) {
        Reply reply = device.client().writeCommand(factory::kUnlockDevice, c.payload);
        ASSERT_EQ(reply.kind, Reply::Result) << c.what;
        EXPECT_EQ(reply.result, c.result) << c.what;
    }
    // The service is stopped first because its collected output comes with the result of stop().
    // Neither stream may show the passcode, whether an attempt was right or wrong.
    e2e::RunResult run = device.stop();
    EXPECT_EQ(run.out.find(passcode), std::string::npos) << "the passcode appears in the output";
    EXPECT_EQ(run.err.find(passcode), std::string::npos) << "the passcode appears in the output";
}

TEST_F(FactoryTest, ForeignBlocksAreRejectedWithoutAReply) {
    factory::CbwBuilder builder;
    factory::Request version{factory::kGetProtocolVersion, 1, 1, 0, factory::Direction::DataIn, 8};
    factory::Cbw reversed = builder.build(version);
    // A wrapper starts with the characters USBC; these four bytes spell CBSU, the same signature
    // in the opposite byte order.
    reversed[0] = 0x43;
    reversed[1] = 0x42;
    reversed[2] = 0x53;
    reversed[3] = 0x55;
    factory::Cbw wrongCode = builder.build(version);
    // Byte 15 is the first byte of the SCSI command block inside the wrapper, its operation code.
    // 0x28 is the standard READ(10), so the signature passes and the code is what gets refused.
    wrongCode[15] = 0x28;
    device.expectNoReplyTo(Bytes(reversed.begin(), reversed.end()));
    device.expectNoReplyTo(Bytes(wrongCode.begin(), wrongCode.end()));
    // Five bytes are too few for a 31-byte wrapper and carry no signature, so this is the second
    // block counted as no SCSI command.
    device.expectNoReplyTo(bytesOf("hello"));
    e2e::RunResult run = device.stop();
    EXPECT_NE(run.out.find("Not scsi cmd\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("CODE error\n"), std::string::npos) << run.out;
    // Two foreign signatures, one wrong operation code.
    size_t notScsi = 0;
    // The search resumes one character after the previous hit, so it moves forward and ends at
    // npos.
    for (size_t at = run.out.find("Not scsi cmd"); at != std::string::npos;
         at = run.out.find("Not scsi cmd", at + 1)) {
        ++notScsi;
    }
    EXPECT_EQ(notScsi, 2u);
}

TEST_F(FactoryTest, UnknownSubCommandAndLonePhaseTwoDoNothing) {
    factory::CbwBuilder builder;
    factory::Cbw unknown = builder.build({0x02, 1, 0, 0, factory::Direction::DataIn, 8});
    factory::Cbw phaseTwo =
        builder.build({factory::kGetSerial, 2, 0, 0, factory::Direction::DataIn, 4});
    device.expectNoReplyTo(Bytes(unknown.begin(), unknown.end()));
    device.expectNoReplyTo(Bytes(phaseTwo.begin(), phaseTwo.end()));
    e2e::RunResult run = device.stop();
    EXPECT_NE(run.err.find("#### Don't know cmd:02\n"), std::string::npos) << run.err;
    // A phase 2 with no command waiting is dropped without this message, which belongs to a phase
    // 1 that arrives while another command waits, as the next test shows.
    EXPECT_EQ(run.err.find("Command Creation Error"), std::string::npos) << run.err;
}

TEST_F(FactoryTest, FirstRequestWhileACommandWaitsReplacesIt) {
    // Phase 1 of a connection request leaves the command waiting for its phase 2.
    factory::Request out{factory::kRequestConnect, 1, 0, 0, factory::Direction::DataOut, 4};
    ASSERT_TRUE(device.client().request(out, {1, 0, 0, 0}, 0).ok());
    factory::Reply version = device.client().version(0);
    ASSERT_EQ(version.kind, Reply::Payload);
    EXPECT_EQ(textOf(version.payload), "01000000");
    // The waiting command is gone: a phase-2 request finds no command.
    factory::CbwBuilder builder;
    factory::Cbw phaseTwo =
        builder.build({factory::kRequestConnect, 2, 0, 0, factory::Direction::DataIn, 4});
    device.expectNoReplyTo(Bytes(phaseTwo.begin(), phaseTwo.end()));
    // Its phase 1 had counted the request.
    EXPECT_EQ(device.client().connect(3).result, 1);
    e2e::RunResult run = device.stop();
    // The order of the messages shows the replacement: the version command starts before the
    // waiting connection command ends. Requiring position 0 makes this the very beginning of the
    // error output; what the later requests log is not compared.
    EXPECT_EQ(run.err.find("ReqUsbConnect : start\n#### Command Creation Error\n"
                           "GetUSBProtocolVersion : startReqUsbConnect : end"),
              0u)
        << run.err;
}

TEST(FactoryService, MissingPortEndsTheServiceWithStatusOne) {
    e2e::EmuReader reader;
    // With the port's device node missing the service has to report the error and exit, not keep
    // waiting for the node.
    reader.setFaults("missing /dev/usbpd\n");
    e2e::RunResult run = reader.run("usbfactory", {});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("port open error\n"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace factory_test
