/*
 * Runs factory commands over a Transport and turns the outcome into a Reply. A read is one data-in
 * request; a write is a data-out request in phase 1, then a data-in request in phase 2 that
 * fetches its result. The public commands choose sub-command, sizes and padding, and request does
 * the transport work. A transport failure comes back as a negative transportError in the Reply,
 * not as an exception.
 */
#include "FactoryClient.h"

#include <algorithm>
#include <cerrno>

namespace factory {
namespace {

// Large enough for any reply of the service (its transfer buffer is 4096 bytes).
constexpr size_t kReceiveCapacity = 4096;

}  // namespace

// Only the length tells a payload from a result. With payloadSize 16, a 16-byte reply is a
// Payload, one of kResultSize bytes is a Result, and other lengths are UnexpectedSize. The
// expected size is tested first, so it wins when both sizes are equal. The raw bytes are kept in
// each case.
Reply decodeReply(const uint8_t* data, size_t length, size_t payloadSize) {
    Reply reply;
    reply.payload.assign(data, data + length);
    if (length == payloadSize) {
        reply.kind = Reply::Payload;
    } else if (length == kResultSize) {
        reply.kind = Reply::Result;
        // The cast restores the sign: FF FF FF FF becomes -1.
        reply.result = static_cast<int32_t>(getLe32(data));
    } else {
        reply.kind = Reply::UnexpectedSize;
    }
    return reply;
}

std::string describeResult(int32_t result) {
    switch (result) {
        case 0:
            return "success";
        case kResultFailure:
            return "general failure";
        case kResultTooFewSimFields:
            return "the SIM script gave too few fields";
        case kResultWrongLength:
            return "payload of the wrong length";
        default:
            return "unknown result";
    }
}

std::string describeReply(const Reply& reply, const std::string& transportText) {
    switch (reply.kind) {
        case Reply::Payload:
            return "payload of " + std::to_string(reply.payload.size()) + " bytes";
        case Reply::Result:
            return "device result " + std::to_string(reply.result) + " (" +
                   describeResult(reply.result) + ")";
        case Reply::UnexpectedSize:
            return "reply of unexpected size " + std::to_string(reply.payload.size()) + " bytes";
        case Reply::NoReply:
            break;
    }
    return transportText.empty() ? "no reply from the device" : transportText;
}

Reply FactoryClient::request(const Request& request, const std::vector<uint8_t>& payload,
                             size_t payloadSize) {
    Cbw cbw = builder_.build(request);
    Reply reply;
    if (request.direction == Direction::DataOut) {
        int sent = transport_.sendOut(cbw, payload.data(), payload.size());
        if (sent < 0) {
            reply.transportError = sent;
            return reply;
        }
        // Here Result means only that the transport took the data; the device's own verdict comes
        // with the phase 2 request.
        reply.kind = Reply::Result;
        return reply;
    }
    // Larger than most expected sizes need, so that a reply of the wrong length is still received
    // whole and reported with its real size.
    std::vector<uint8_t> in(std::max(kReceiveCapacity, payloadSize));
    int got = transport_.receiveIn(cbw, in.data(), in.size());
    if (got < 0) {
        reply.transportError = got;
        return reply;
    }
    size_t length = static_cast<size_t>(got);
    // decodeReply copies length bytes from the buffer, so a length beyond the buffer must not
    // reach it.
    if (length > in.size()) {
        // Only the first in.size() bytes were kept; the size alone already says it is wrong.
        Reply oversize;
        oversize.kind = Reply::UnexpectedSize;
        oversize.payload = std::move(in);
        return oversize;
    }
    return decodeReply(in.data(), length, payloadSize);
}

// A device that answers with a bare result instead of the payload yields a Result, so callers must
// check the kind before using the bytes.
Reply FactoryClient::readCommand(uint8_t subCommand, size_t payloadSize, uint8_t argument1) {
    Request r;
    r.subCommand = subCommand;
    r.phase = 1;
    r.argument1 = argument1;
    r.direction = Direction::DataIn;
    r.transferLength = static_cast<uint32_t>(payloadSize);
    return request(r, {}, payloadSize);
}

Reply FactoryClient::writeCommand(uint8_t subCommand, const std::vector<uint8_t>& payload) {
    Request out;
    out.subCommand = subCommand;
    out.phase = 1;
    out.direction = Direction::DataOut;
    out.transferLength = static_cast<uint32_t>(payload.size());
    Reply sent = request(out, payload, 0);
    // Phase 2 is skipped when phase 1 could not be sent, and the caller gets the first error.
    if (sent.kind == Reply::NoReply) {
        return sent;
    }
    Request in;
    in.subCommand = subCommand;
    in.phase = 2;
    in.direction = Direction::DataIn;
    in.transferLength = kResultSize;
    // The second request carries nothing but the result.
    Reply result = request(in, {}, kResultSize);
    // The size asked for is the result size itself, so decodeReply has called the bytes a Payload;
    // the kind and the number are set here.
    if (result.kind == Reply::Payload) {
        result.kind = Reply::Result;
        result.result = static_cast<int32_t>(getLe32(result.payload.data()));
    }
    return result;
}

Reply FactoryClient::version(uint8_t connectionType) {
    return readCommand(kGetProtocolVersion, kVersionSize, connectionType);
}

Reply FactoryClient::connect(uint32_t value) {
    std::vector<uint8_t> payload(4);
    putLe32(payload.data(), value);
    return writeCommand(kRequestConnect, payload);
}

Reply FactoryClient::unlock(const std::string& passcode) {
    // Too long a passcode is refused before anything is sent.
    if (passcode.size() > kPasscodeSize) {
        Reply refused;
        refused.transportError = -EINVAL;
        return refused;
    }
    // A shorter passcode is padded with zero bytes; one of exactly kPasscodeSize fills the field
    // with no zero after it.
    std::vector<uint8_t> payload(kPasscodeSize, 0);
    std::copy(passcode.begin(), passcode.end(), payload.begin());
    return writeCommand(kUnlockDevice, payload);
}

// The length is not checked here: the bytes go out as given, and the wrapper announces their
// count.
Reply FactoryClient::setSerial(const std::vector<uint8_t>& serial) {
    return writeCommand(kSetSerial, serial);
}

Reply FactoryClient::getSerial() {
    return readCommand(kGetSerial, kSerialSize);
}

Reply FactoryClient::setWriteId(const std::vector<uint8_t>& record) {
    return writeCommand(kSetWriteId, record);
}

Reply FactoryClient::getWriteId() {
    return readCommand(kGetWriteId, kWriteIdRecordSize);
}

Reply FactoryClient::sim() {
    return readCommand(kGetSimInfo, kSimInfoSize);
}

}  // namespace factory
