// key_life: the key-partition writes of a reader's life, through usbfactory's own command layer
// in this process (the port's transport left out): a serial, a write ID, then a second serial,
// each read back. One line per step on standard output; the exit status is 0 when every step
// answered as a reader that keeps its values must. Run on a reader (the kernel witness's guest)
// and under the emulator, so that the two can be compared line by line.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "FactoryClient.h"
#include "LUMUSBDLL.h"

namespace {

using factory::Reply;
using Bytes = std::vector<uint8_t>;

// Hands each wrapper to the command layer; the data-out payload is what the read callback
// returns, the data-in reply what the write callback is given.
class InProcessTransport : public factory::Transport {
  public:
    InProcessTransport() {
        SetCallbackRWFunc(reinterpret_cast<long long>(this), reinterpret_cast<void*>(&readData),
                          reinterpret_cast<void*>(&writeData));
    }

    int sendOut(const factory::Cbw& cbw, const uint8_t* out, size_t outLength) override {
        pending_.assign(out, out + outLength);
        return run(cbw) ? 0 : fail(-EIO, "no command ran");
    }

    int receiveIn(const factory::Cbw& cbw, uint8_t* in, size_t capacity) override {
        pending_.clear();
        if (!run(cbw)) {
            return fail(-EIO, "no command ran");
        }
        if (reply_.empty()) {
            return fail(-ETIMEDOUT, "no reply");
        }
        std::copy_n(reply_.begin(), std::min(capacity, reply_.size()), in);
        return static_cast<int>(reply_.size());
    }

  private:
    bool run(const factory::Cbw& cbw) {
        reply_.clear();
        factory::Cbw wrapper = cbw;
        return Operate2(wrapper.data()) == 0;
    }

    static int readData(long long user, void* buffer, int length) {
        auto* self = reinterpret_cast<InProcessTransport*>(user);
        size_t n = std::min(self->pending_.size(), static_cast<size_t>(std::max(length, 0)));
        std::memcpy(buffer, self->pending_.data(), n);
        self->pending_.erase(self->pending_.begin(), self->pending_.begin() + n);
        return static_cast<int>(n);
    }

    static int writeData(long long user, const void* buffer, int length) {
        auto* self = reinterpret_cast<InProcessTransport*>(user);
        if (length <= 0) {
            return 0;
        }
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        self->reply_.assign(bytes, bytes + length);
        return length;
    }

    Bytes pending_;
    Bytes reply_;
};

Bytes bytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

Bytes writeIdRecord(uint8_t first) {
    Bytes record(factory::kWriteIdRecordSize, 0);
    for (size_t i = 0; i < factory::kWriteIdSize; ++i) {
        record[i] = static_cast<uint8_t>(first + i);
    }
    return record;
}

int failures = 0;
FILE* reportFile = nullptr;

void report(const char* step, const Reply& reply, bool wanted) {
    std::fprintf(reportFile, "%s: %s%s\n", step, factory::describeReply(reply).c_str(),
                 wanted ? "" : " (FAILED)");
    failures += wanted ? 0 : 1;
}

void readBack(const char* step, const Reply& reply, const Bytes& expected, size_t compared) {
    bool same = reply.kind == Reply::Payload && reply.payload.size() >= compared &&
                std::equal(expected.begin(), expected.begin() + compared, reply.payload.begin());
    report(step, reply, same);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: key_life REPORT\n", stderr);
        return 2;
    }
    reportFile = std::fopen(argv[1], "we");
    if (reportFile == nullptr) {
        std::perror(argv[1]);
        return 2;
    }
    std::setvbuf(reportFile, nullptr, _IOLBF, 0);
    initCLUMUSBCommandManager2();
    InProcessTransport transport;
    factory::FactoryClient client(transport);

    const Bytes firstSerial = bytesOf("KW-FIRST-SERIAL-0123456789ABCDEF");
    const Bytes secondSerial = bytesOf("KW-SECOND-SERIAL-123456789ABCDEF");
    const Bytes writeId = writeIdRecord(0x11);

    Reply reply = client.version(1);
    report("version", reply, reply.kind == Reply::Payload);
    reply = client.setSerial(firstSerial);
    report("set-serial 1", reply, reply.ok());
    readBack("get-serial 1", client.getSerial(), firstSerial, factory::kSerialSize);
    reply = client.setWriteId(writeId);
    report("set-writeid", reply, reply.ok());
    readBack("get-writeid", client.getWriteId(), writeId, factory::kWriteIdSize);
    reply = client.setSerial(secondSerial);
    report("set-serial 2", reply, reply.ok());
    readBack("get-serial 2", client.getSerial(), secondSerial, factory::kSerialSize);
    readBack("get-writeid 2", client.getWriteId(), writeId, factory::kWriteIdSize);
    deleteCLUMUSBCommandManager2();
    std::fprintf(reportFile, "%d failed\n", failures);
    bool closed = std::fclose(reportFile) == 0;
    return failures == 0 && closed ? 0 : 1;
}
