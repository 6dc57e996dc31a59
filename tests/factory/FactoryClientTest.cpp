/*
 * Tests reply decoding and the FactoryClient commands with a scripted transport in place of a
 * device. A test queues replies, calls the client, then looks at the recorded wrappers and
 * payloads and at the Reply it got back. Commands that fetch data make one data-in request;
 * commands that send data make a data-out request in phase 1 and read a four-byte result in phase
 * 2. Replies must be queued before the call, since the transport answers at once.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <deque>

#include "FactoryClient.h"

namespace {

using factory::Cbw;
using factory::FactoryClient;
using factory::Reply;

// Records what the client sends and answers from a queue of prepared replies.
class ScriptedTransport : public factory::Transport {
  public:
    // One entry per request in the order made, whichever the direction: a data-out request fills
    // the payload and leaves the capacity 0, a data-in request does the opposite.
    struct Sent {
        Cbw cbw;
        std::vector<uint8_t> out;
        size_t capacity = 0;
    };

    // Records the request before returning failOut, so a request that fails still counts in the
    // list.
    int sendOut(const Cbw& cbw, const uint8_t* out, size_t outLength) override {
        sent.push_back({cbw, std::vector<uint8_t>(out, out + outLength), 0});
        return failOut;
    }
    // Takes one queued reply per call. An empty queue acts as a device that stays silent and gives
    // a timeout.
    int receiveIn(const Cbw& cbw, uint8_t* in, size_t capacity) override {
        sent.push_back({cbw, {}, capacity});
        if (replies.empty()) {
            return fail(-ETIMEDOUT, "no reply");
        }
        std::vector<uint8_t> reply = replies.front();
        replies.pop_front();
        // Copies no more than the buffer holds, but the full reply length is returned below, so a
        // reply that is too long can be told from one that fits.
        std::memcpy(in, reply.data(), std::min(reply.size(), capacity));
        return static_cast<int>(reply.size());
    }

    std::vector<Sent> sent;
    std::deque<std::vector<uint8_t>> replies;
    // Returned by each data-out request: 0 for success, a negative errno value for a failure.
    int failOut = 0;
};

// The command block starts at byte 15 of the wrapper, so byte 17 is its third byte.
uint8_t subCommand(const Cbw& cbw) {
    return cbw[17];
}
uint8_t phase(const Cbw& cbw) {
    return cbw[19];
}
// Compares the whole flags byte, so a stray extra bit would also fail the direction checks.
bool dataIn(const Cbw& cbw) {
    return cbw[12] == 0x80;
}
// Bytes 8 to 11 hold the length, low byte first.
uint32_t transferLength(const Cbw& cbw) {
    return factory::getLe32(&cbw[8]);
}

// A reply as long as the expected payload is the payload; otherwise four bytes are a signed
// little-endian result, and other lengths are unexpected. The cases are slices of one array:
// offset 4 reads FB FF FF FF, which is -5, and offset 16 reads 02 00 00 80, which is INT32_MIN +
// 2.
TEST(ReplyDecoding, PayloadSizeGivesThePayloadFourBytesASignedResult) {
    const uint8_t bytes[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFB, 0xFF, 0xFF, 0xFF, 0xF9, 0xFF, 0xFF,
                             0xFF, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x80, 0x01, 0x02};
    const struct {
        size_t offset;
        size_t length;
        size_t payloadSize;
        Reply::Kind kind;
        int32_t result;
    } cases[] = {
        {0, 4, 32, Reply::Result, -1},
        {4, 4, 53, Reply::Result, -5},
        {8, 4, 8, Reply::Result, -7},
        {12, 4, 1048, Reply::Result, 0},
        {16, 4, 8, Reply::Result, INT32_MIN + 2},
        {0, 8, 8, Reply::Payload, 0},
        {0, 5, 8, Reply::UnexpectedSize, 0},
        {0, 0, 32, Reply::UnexpectedSize, 0},
        {0, 22, 8, Reply::UnexpectedSize, 0},
    };
    for (const auto& c : cases) {
        Reply reply = factory::decodeReply(bytes + c.offset, c.length, c.payloadSize);
        EXPECT_EQ(reply.kind, c.kind) << "length " << c.length << " payload " << c.payloadSize;
        if (c.kind == Reply::Result) {
            EXPECT_EQ(reply.result, c.result);
            EXPECT_EQ(reply.ok(), c.result == 0);
        } else {
            // The received bytes are kept for an unexpected size as well, though only a true
            // payload counts as ok.
            EXPECT_EQ(reply.payload,
                      std::vector<uint8_t>(bytes + c.offset, bytes + c.offset + c.length));
            EXPECT_EQ(reply.ok(), c.kind == Reply::Payload);
        }
    }
}

TEST(ReplyDecoding, ResultTextsNameTheDeviceCodes) {
    EXPECT_EQ(factory::describeResult(0), "success");
    EXPECT_EQ(factory::describeResult(-1), "general failure");
    EXPECT_EQ(factory::describeResult(-5), "the SIM script gave too few fields");
    EXPECT_EQ(factory::describeResult(-7), "payload of the wrong length");
    // -2 lies between known codes and must still come out as unknown, not as the text of a
    // neighbour.
    EXPECT_EQ(factory::describeResult(-2), "unknown result");
    Reply reply;
    reply.kind = Reply::Result;
    reply.result = -7;
    EXPECT_EQ(factory::describeReply(reply), "device result -7 (payload of the wrong length)");
}

// Each call is a lambda without captures, so it converts to the plain function pointer in the
// table.
TEST(FactoryClient, OneRequestCommandsAskForTheirPayloadInPhaseOne) {
    const struct {
        const char* what;
        Reply (*call)(FactoryClient&);
        uint8_t subCommand;
        uint8_t argument;
        size_t size;
    } cases[] = {
        {"version", [](FactoryClient& c) { return c.version(3); }, 0x01, 3, 8},
        {"get-serial", [](FactoryClient& c) { return c.getSerial(); }, 0x5F, 0, 32},
        {"get-writeid", [](FactoryClient& c) { return c.getWriteId(); }, 0x5D, 0, 1048},
        {"sim", [](FactoryClient& c) { return c.sim(); }, 0x67, 0, 53},
    };
    for (const auto& c : cases) {
        ScriptedTransport transport;
        // The reply has exactly the size the command asks for; another length would not decode as
        // a payload.
        transport.replies.push_back(std::vector<uint8_t>(c.size, 0x31));
        FactoryClient client(transport);
        Reply reply = c.call(client);
        ASSERT_EQ(transport.sent.size(), 1u) << c.what;
        const Cbw& cbw = transport.sent[0].cbw;
        EXPECT_EQ(subCommand(cbw), c.subCommand) << c.what;
        EXPECT_EQ(phase(cbw), 1) << c.what;
        // Only version passes an argument, here 3; the other commands must leave the byte at 0.
        EXPECT_EQ(cbw[20], c.argument) << c.what;
        EXPECT_TRUE(dataIn(cbw)) << c.what;
        EXPECT_EQ(transferLength(cbw), c.size) << c.what;
        EXPECT_EQ(reply.kind, Reply::Payload) << c.what;
        EXPECT_EQ(reply.payload, std::vector<uint8_t>(c.size, 0x31)) << c.what;
    }
}

TEST(FactoryClient, TwoRequestCommandSendsThePayloadThenReadsTheResult) {
    ScriptedTransport transport;
    // These bytes are -7 in little-endian order. A failure code shows that the result comes from
    // the second reply and not from the successful send.
    transport.replies.push_back({0xF9, 0xFF, 0xFF, 0xFF});
    FactoryClient client(transport);
    Reply reply = client.connect(0x01020304);
    ASSERT_EQ(transport.sent.size(), 2u);
    const auto& out = transport.sent[0];
    const auto& in = transport.sent[1];
    EXPECT_EQ(subCommand(out.cbw), 0x03);
    EXPECT_EQ(phase(out.cbw), 1);
    EXPECT_FALSE(dataIn(out.cbw));
    EXPECT_EQ(transferLength(out.cbw), 4u);
    // The integer 0x01020304 travels low byte first.
    EXPECT_EQ(out.out, (std::vector<uint8_t>{0x04, 0x03, 0x02, 0x01}));
    EXPECT_EQ(subCommand(in.cbw), 0x03);
    EXPECT_EQ(phase(in.cbw), 2);
    EXPECT_TRUE(dataIn(in.cbw));
    EXPECT_EQ(transferLength(in.cbw), 4u);
    // Both requests draw on the same tag sequence, so the second tag is one above the first.
    EXPECT_EQ(factory::getLe32(&in.cbw[4]), factory::getLe32(&out.cbw[4]) + 1) << "tag counts";
    EXPECT_EQ(reply.kind, Reply::Result);
    EXPECT_EQ(reply.result, -7);
    EXPECT_FALSE(reply.ok());
}

// Shorter passcodes are filled up with zero bytes, an empty one is eight zeros, and one of exactly
// eight characters has no terminator.
TEST(FactoryClient, PasscodeIsNulPaddedToEightBytes) {
    const struct {
        std::string passcode;
        std::vector<uint8_t> payload;
    } cases[] = {
        {"AB", {'A', 'B', 0, 0, 0, 0, 0, 0}},
        {"", {0, 0, 0, 0, 0, 0, 0, 0}},
        {"12345678", {'1', '2', '3', '4', '5', '6', '7', '8'}},
    };
    for (const auto& c : cases) {
        ScriptedTransport transport;
        transport.replies.push_back({0, 0, 0, 0});
        FactoryClient client(transport);
        EXPECT_TRUE(client.unlock(c.passcode).ok());
        ASSERT_EQ(transport.sent.size(), 2u);
        EXPECT_EQ(subCommand(transport.sent[0].cbw), 0x04);
        EXPECT_EQ(transport.sent[0].out, c.payload) << c.passcode;
    }
    ScriptedTransport transport;
    FactoryClient client(transport);
    // No reply is queued, so the kind alone could also come from a timeout; the empty list below
    // proves that the client refused before sending.
    EXPECT_EQ(client.unlock("123456789").kind, Reply::NoReply);
    EXPECT_TRUE(transport.sent.empty()) << "a passcode over 8 characters is never sent";
}

TEST(FactoryClient, WritesSendTheirPayloadUnchanged) {
    std::vector<uint8_t> record(1048);
    for (size_t i = 0; i < record.size(); ++i) {
        // The pattern repeats only after 256 bytes, so a shifted or shortened record would not
        // compare equal.
        record[i] = static_cast<uint8_t>(i * 7);
    }
    const struct {
        const char* what;
        uint8_t subCommand;
        std::vector<uint8_t> payload;
    } cases[] = {
        {"serial of 40", 0x5E, std::vector<uint8_t>(40, 'S')},
        {"empty serial", 0x5E, {}},
        {"write-ID record", 0x5C, record},
    };
    for (const auto& c : cases) {
        ScriptedTransport transport;
        transport.replies.push_back({0, 0, 0, 0});
        FactoryClient client(transport);
        // The sub-command expected in the wrapper also picks the client call.
        Reply reply =
            c.subCommand == 0x5C ? client.setWriteId(c.payload) : client.setSerial(c.payload);
        EXPECT_TRUE(reply.ok()) << c.what;
        ASSERT_EQ(transport.sent.size(), 2u) << c.what;
        EXPECT_EQ(subCommand(transport.sent[0].cbw), c.subCommand) << c.what;
        EXPECT_EQ(transferLength(transport.sent[0].cbw), c.payload.size()) << c.what;
        EXPECT_EQ(transport.sent[0].out, c.payload) << c.what;
    }
}

TEST(FactoryClient, TransportFailuresAreNoReply) {
    ScriptedTransport silent;
    FactoryClient client(silent);
    Reply reply = client.getSerial();
    EXPECT_EQ(reply.kind, Reply::NoReply);
    EXPECT_EQ(reply.transportError, -ETIMEDOUT);
    EXPECT_FALSE(reply.ok());

    ScriptedTransport broken;
    broken.failOut = -EPIPE;
    // A success reply is waiting, so a client that went on after the failed send would report
    // success instead of the send error.
    broken.replies.push_back({0, 0, 0, 0});
    FactoryClient writer(broken);
    Reply write = writer.setSerial({1, 2, 3});
    EXPECT_EQ(write.kind, Reply::NoReply);
    EXPECT_EQ(write.transportError, -EPIPE);
    EXPECT_EQ(broken.sent.size(), 1u) << "no second request after a failed first";
}

TEST(FactoryClient, SecondRequestOfAnotherSizeIsUnexpected) {
    ScriptedTransport transport;
    // The reply is as long as the serial just sent. It must still be unexpected, because the
    // second request reads a four-byte result, not a payload.
    transport.replies.push_back(std::vector<uint8_t>(32, 0));
    FactoryClient client(transport);
    Reply reply = client.setSerial(std::vector<uint8_t>(32, 'x'));
    EXPECT_EQ(reply.kind, Reply::UnexpectedSize);
    EXPECT_FALSE(reply.ok());
}

}  // namespace
