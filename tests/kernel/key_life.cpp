// key_life: the key-partition store through usbfactory's own command layer in this process (the
// port's transport left out), run on a reader (the kernel witness's guest) and under the
// emulator, so that the two can be compared line by line. Its lines go to REPORT.
//   key_life REPORT              the writes of a reader's life: a serial, a write ID, then a
//                                second serial, each read back; status 0 when every step answered
//                                as a reader that keeps its values must
//   key_life REPORT write FIELD VALUE
//                                FIELD (serial or writeid) written with VALUE: the write's result
//                                (nothing when the power goes in it); status 0 when it was stored
//   key_life REPORT check FIELD SERIAL WRITEID
//                                whether the partition starts with an intact image, the
//                                service's start after a reboot (the spare copy put back), both
//                                values read, then whether the spare holds the image of block 0;
//                                SERIAL and WRITEID name the values before the write of FIELD.
//                                Status 0 when FIELD holds its old or its new value and the
//                                other field is untouched.
// The values are named "first" and "second", "other" (neither) or "lost" (no read).
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "FactoryClient.h"
#include "LUMUSBDLL.h"
#include "LUMUSBProperty_KEO.h"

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

FILE* reportFile = nullptr;
const char kKeyPartition[] = "/dev/mtd2";

// The two values each field takes.
struct Field {
    const char* name;
    Bytes values[2];
    size_t compared;  // the bytes of a read that hold the value
};

const char* const kValueNames[2] = {"first", "second"};

const Field kSerial = {
    "serial",
    {bytesOf("KW-FIRST-SERIAL-0123456789ABCDEF"), bytesOf("KW-SECOND-SERIAL-123456789ABCDEF")},
    factory::kSerialSize};
const Field kWriteId = {
    "writeid", {writeIdRecord(0x11), writeIdRecord(0x21)}, factory::kWriteIdSize};

Reply setField(factory::FactoryClient& client, const Field& field, const Bytes& value) {
    return &field == &kSerial ? client.setSerial(value) : client.setWriteId(value);
}

Reply getField(factory::FactoryClient& client, const Field& field) {
    return &field == &kSerial ? client.getSerial() : client.getWriteId();
}

bool holds(const Reply& reply, const Bytes& value, size_t compared) {
    return reply.kind == Reply::Payload && reply.payload.size() >= compared &&
           std::equal(value.begin(), value.begin() + static_cast<long>(compared),
                      reply.payload.begin());
}

// The name of the value a read gave.
std::string valueOf(factory::FactoryClient& client, const Field& field) {
    const Reply reply = getField(client, field);
    if (reply.kind != Reply::Payload) {
        return "lost";
    }
    for (int i = 0; i < 2; ++i) {
        if (holds(reply, field.values[i], field.compared)) {
            return kValueNames[i];
        }
    }
    return "other";
}

int failures = 0;

void report(const char* step, const Reply& reply, bool wanted) {
    std::fprintf(reportFile, "%s: %s%s\n", step, factory::describeReply(reply).c_str(),
                 wanted ? "" : " (FAILED)");
    failures += wanted ? 0 : 1;
}

void readBack(const char* step, const Reply& reply, const Bytes& expected, size_t compared) {
    report(step, reply, holds(reply, expected, compared));
}

int life(factory::FactoryClient& client) {
    const Bytes& firstSerial = kSerial.values[0];
    const Bytes& secondSerial = kSerial.values[1];
    const Bytes& writeId = kWriteId.values[0];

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
    std::fprintf(reportFile, "%d failed\n", failures);
    return failures == 0 ? 0 : 1;
}

int write(factory::FactoryClient& client, const Field& field, int value) {
    const Reply reply = setField(client, field, field.values[value]);
    std::fprintf(reportFile, "set-%s %s: %s\n", field.name, kValueNames[value],
                 factory::describeReply(reply).c_str());
    return reply.ok() ? 0 : 1;
}

bool named(const std::string& value) {
    return value == kValueNames[0] || value == kValueNames[1];
}

int check(factory::FactoryClient& client, const Field& field, const std::string& serialBefore,
          const std::string& writeIdBefore) {
    bool kept = true;
    for (const Field* each : {&kSerial, &kWriteId}) {
        const std::string before = each == &kSerial ? serialBefore : writeIdBefore;
        const std::string now = valueOf(client, *each);
        const char* verdict;
        if (each != &field) {
            const bool untouched = now == before && named(now);
            verdict = untouched ? "untouched" : "changed";
            kept = kept && untouched;
        } else if (!named(before) || !named(now)) {
            verdict = "neither old nor new";
            kept = false;
        } else {
            verdict = now == before ? "old" : "new";
        }
        std::fprintf(reportFile, "%s: %s (%s)\n", each->name, now.c_str(), verdict);
    }
    return kept ? 0 : 1;
}

const Field* fieldNamed(const char* name) {
    if (std::strcmp(name, kSerial.name) == 0) {
        return &kSerial;
    }
    return std::strcmp(name, kWriteId.name) == 0 ? &kWriteId : nullptr;
}

// The index of a value's name, or -1.
int valueNamed(const char* name) {
    for (int i = 0; i < 2; ++i) {
        if (std::strcmp(name, kValueNames[i]) == 0) {
            return i;
        }
    }
    return -1;
}

// The key partition's content; empty when it cannot be read.
Bytes partitionContent() {
    Bytes content;
    FILE* partition = std::fopen(kKeyPartition, "rbe");
    if (partition == nullptr) {
        return content;
    }
    unsigned char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, partition)) > 0) {
        content.insert(content.end(), buffer, buffer + n);
    }
    std::fclose(partition);
    return content;
}

// Whether the last erase block (the spare) starts with the intact image of block 0.
bool spareHoldsImage() {
    const Bytes content = partitionContent();
    mtd_info_user info = {};
    const int fd = open(kKeyPartition, O_RDONLY | O_CLOEXEC);
    const bool known = fd >= 0 && ioctl(fd, MEMGETINFO, &info) == 0 && info.erasesize > 0;
    if (fd >= 0) {
        close(fd);
    }
    if (!known || content.size() < 2 * info.erasesize ||
        !keyImageIntact(content.data(), content.size())) {
        return false;
    }
    const size_t length = static_cast<size_t>(content[4]) | static_cast<size_t>(content[5]) << 8 |
                          static_cast<size_t>(content[6]) << 16 |
                          static_cast<size_t>(content[7]) << 24;  // the superblock's size
    const auto spare = content.end() - info.erasesize;
    return length <= info.erasesize &&
           std::equal(content.begin(), content.begin() + static_cast<long>(length), spare);
}

}  // namespace

int main(int argc, char** argv) {
    const Field* field = argc >= 4 ? fieldNamed(argv[3]) : nullptr;
    const int value = argc == 5 ? valueNamed(argv[4]) : -1;
    const bool writing =
        argc == 5 && std::strcmp(argv[2], "write") == 0 && field != nullptr && value >= 0;
    const bool checking = argc == 6 && std::strcmp(argv[2], "check") == 0 && field != nullptr;
    if (argc != 2 && !writing && !checking) {
        std::fputs(
            "usage: key_life REPORT [write serial|writeid first|second | check "
            "serial|writeid SERIAL WRITEID]\n",
            stderr);
        return 2;
    }
    reportFile = std::fopen(argv[1], "we");
    if (reportFile == nullptr) {
        std::perror(argv[1]);
        return 2;
    }
    std::setvbuf(reportFile, nullptr, _IOLBF, 0);
    if (checking) {
        const Bytes content = partitionContent();
        std::fprintf(
            reportFile, "after the reboot: block 0 holds %s\n",
            keyImageIntact(content.data(), content.size()) ? "an intact image" : "no intact image");
        // As usbfactory starts: the spare copy put back after a write cut short.
        std::fprintf(reportFile, "recover: %d\n", recoverKeyPartition());
    }
    initCLUMUSBCommandManager2();
    int status;
    {
        InProcessTransport transport;
        factory::FactoryClient client(transport);
        if (writing) {
            status = write(client, *field, value);
        } else if (checking) {
            status = check(client, *field, argv[4], argv[5]);
            std::fprintf(reportFile, "spare: %s\n",
                         spareHoldsImage() ? "the image of block 0" : "not the image of block 0");
        } else {
            status = life(client);
        }
    }
    deleteCLUMUSBCommandManager2();
    bool closed = std::fclose(reportFile) == 0;
    return status == 0 && closed ? 0 : 1;
}
