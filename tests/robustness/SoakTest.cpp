// Soak of usbfactory on the emulated reader: 100,000 mixed requests from the factory host (every
// command, unknown codes, foreign blocks, short and over-long payloads, interleaved phases).
// Resident memory and open descriptors of the service must not grow, every reply must be the
// one the request calls for, and the values stored last must read back at the end.

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "EmuPortTransport.h"
#include "FactoryClient.h"
#include "deployment_settings.h"
#include "e2e/harness/EmuHarness.h"

namespace robustness {
namespace {

using factory::Direction;
using factory::Reply;
using factory::Request;
using Bytes = std::vector<uint8_t>;

// Counts requests, not steps: one step sends up to three, so the loop may end a request or two
// past this figure.
constexpr long kRequests = 100000;
// A step averages about 1.64 requests, so 100,000 requests take about 61,000 steps, and every
// 200th of them gives the figure here.
constexpr int kKeyOperationEvery = 200;  // about 300 key-partition operations in all
// Shares no factor with 200, so after step 0 the two rhythms first meet at step 199,400, far
// beyond a run of this length.
constexpr int kSimEvery = 997;
constexpr auto kTimeLimit = std::chrono::minutes(10);
// About 96,000 requests follow the warm-up, so even 6 bytes lost per request would add up to some
// 560 kB and break this limit.
constexpr long kRssGrowthLimitKb = 512;

// Used on both sides: the test hands these to the emulator at start, and sim() builds the expected
// reply from them.
const char* const kSimFields[] = {"SIMCARD0042", "OPERATOR7", "89014103211118510720"};

// The -1 defaults mean "could not be read"; the test demands start figures above zero, so an
// unreadable process at the start fails instead of passing as no growth.
struct ProcessFigures {
    long rssKb = -1;
    int descriptors = -1;
};

// Takes one snapshot from /proc. A process that does not exist yields the -1 defaults and no
// error.
ProcessFigures figuresOf(pid_t pid) {
    ProcessFigures figures;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 6, "VmRSS:") == 0) {
            // The rest of the line is blanks, a number and "kB"; stol skips the leading blanks and
            // stops after the digits.
            figures.rssKb = std::stol(line.substr(6));
        }
    }
    DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (dir != nullptr) {
        // Counting starts from 0 once the directory is open, which keeps "no descriptors" apart
        // from "not readable".
        figures.descriptors = 0;
        while (dirent* entry = ::readdir(dir)) {
            // The comparison adds 1 for a descriptor entry and 0 for "." and "..", which readdir
            // also returns.
            figures.descriptors += entry->d_name[0] != '.';
        }
        ::closedir(dir);
    }
    return figures;
}

Bytes bytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// The factory host's side of the soak: sends the requests, knows what each must answer and what
// the device holds.
class SoakHost {
  public:
    // Both references must outlive the host. The client has to work over this same port, since raw
    // messages and client requests are checked as one stream. The fixed seed makes the order of
    // requests repeat from run to run.
    SoakHost(factory::EmuPortTransport& port, factory::FactoryClient& client)
        : port_(port), client_(client), random_(20261218) {}

    long requests() const { return requests_; }
    int keyOperations() const { return keyOperations_; }
    const std::vector<std::string>& mismatches() const { return mismatches_; }
    long mismatchCount() const { return mismatchCount_; }

    // One step of the mix; the step number picks the rare costly kinds.
    void step(long n);
    // Reads back everything the device stores and compares it with what was written last.
    void checkStored();

  private:
    // Keeps the text of the first 20 mismatches but counts them all, so a service that goes wrong
    // early cannot flood the report. Callers raise requests_ before they check, so the number in
    // the text is that of the last request in the exchange.
    void expect(bool ok, const std::string& what) {
        if (!ok && mismatches_.size() < 20) {
            mismatches_.push_back("request " + std::to_string(requests_) + ": " + what);
        }
        if (!ok) {
            ++mismatchCount_;
        }
    }
    void expectResult(const Reply& reply, int32_t result, const std::string& what) {
        expect(reply.kind == Reply::Result && reply.result == result,
               what + " gave " + factory::describeReply(reply, port_.error()));
    }
    // A request that must get no reply: sent as a raw message; the next request's reply shows
    // whether the device answered it.
    void sendUnanswered(const Bytes& message) {
        // Counted before sending, so a send failure carries this message's own number.
        ++requests_;
        expect(port_.sendMessage(message.data(), message.size()) == 0, "send: " + port_.error());
    }
    // Builds the command block without sending it, so that callers can damage bytes in it first.
    Bytes wrapper(const Request& request) {
        factory::Cbw cbw = client_.builder().build(request);
        return Bytes(cbw.begin(), cbw.end());
    }
    // Two requests: phase 1 data-out with transfer length and payload as given, phase 2 result.
    Reply twoRequests(uint8_t code, uint32_t transferLength, const Bytes& payload);

    void version();
    void connect();
    void unlock();
    void wrongLengthPayload();
    void unknownOrForeign();
    void interleavedPhases();
    void keyOperation();
    void sim();

    factory::EmuPortTransport& port_;
    factory::FactoryClient& client_;
    std::mt19937 random_;
    long requests_ = 0;
    int keyOperations_ = 0;
    long mismatchCount_ = 0;
    std::vector<std::string> mismatches_;

    // What the device holds.
    int32_t connectionCount_ = 0;
    // Meaningful once serialWritten_ is set, as writeIdRecord_ is with writeIdWritten_. Until then
    // the reads are skipped, because the test does not know what the device holds.
    std::string serial_;
    Bytes writeIdRecord_;
    bool serialWritten_ = false, writeIdWritten_ = false;
};

// Runs one full command and returns its phase 2 result. Transfer length and payload size are
// separate arguments so that a caller can announce more than it sends.
Reply SoakHost::twoRequests(uint8_t code, uint32_t transferLength, const Bytes& payload) {
    Request out;
    out.subCommand = code;
    out.direction = Direction::DataOut;
    out.transferLength = transferLength;
    // Both requests are counted up front, so a mismatch in a two-request command is reported under
    // the number of the second.
    requests_ += 2;
    Reply sent = client_.request(out, payload, 0);
    // Without an answer to phase 1 there is no result to ask for; the caller's check then reports
    // the missing reply.
    if (sent.kind == Reply::NoReply) {
        return sent;
    }
    Request in;
    in.subCommand = code;
    in.phase = 2;
    in.transferLength = factory::kResultSize;
    Reply result = client_.request(in, {}, factory::kResultSize);
    // The result comes back as data, so it is turned into a Result that expectResult can compare.
    // Bytes F9 FF FF FF read as 0xFFFFFFF9 and become -7.
    if (result.kind == Reply::Payload) {
        result.kind = Reply::Result;
        result.result = static_cast<int32_t>(factory::getLe32(result.payload.data()));
    }
    return result;
}

void SoakHost::version() {
    static const char* const kTexts[] = {"01000000", "01000010", "00000000", "01000000"};
    // Types 0 to 3 index kTexts; 4 and 5 lie outside it and must be answered with -1.
    const uint8_t type = static_cast<uint8_t>(random_() % 6);
    ++requests_;
    Reply reply = client_.version(type);
    if (type < 4) {
        expect(reply.kind == Reply::Payload &&
                   std::string(reply.payload.begin(), reply.payload.end()) == kTexts[type],
               "version " + std::to_string(type) + ": " + factory::describeReply(reply));
    } else {
        expectResult(reply, -1, "version " + std::to_string(type));
    }
}

void SoakHost::connect() {
    // 1 stands twice, so the count drifts upward over the run. 2 and 0x10000 must leave it alone;
    // a device that looked at just the low 16 bits would take 0x10000 for 0 and count down.
    static const uint32_t kValues[] = {0, 1, 1, 3, 2, 0x10000};
    const uint32_t value = kValues[random_() % 6];
    requests_ += 2;
    Reply reply = client_.connect(value);
    // Mirrors the device's counter, which may go below zero. After 1, 1, 0 the model holds 1, and
    // a following 3 must return 1; the other values must return 0.
    if (value == 0) {
        --connectionCount_;
    } else if (value == 1) {
        ++connectionCount_;
    }
    expectResult(reply, value == 3 ? connectionCount_ : 0, "connect " + std::to_string(value));
}

void SoakHost::unlock() {
    const bool right = random_() % 2 == 0;
    Bytes passcode = bytesOf(right ? READER_UNLOCK_PASSCODE : "WRONG");
    // Zero padding brings either text to the full field size, so a wrong passcode is refused for
    // its content and not for its length.
    passcode.resize(factory::kPasscodeSize, 0);
    // sizeof includes the terminating NUL, so the last byte is changed only if it lies beyond it.
    // A 5-character passcode has its NUL at index 5: a field of 8 gets 0x5A at index 7, while a
    // field of 6 would lose its terminator and is left as it is.
    if (right && passcode.size() > sizeof(READER_UNLOCK_PASSCODE)) {
        passcode.back() = 0x5A;  // bytes after the terminating NUL do not count
    }
    Reply reply = twoRequests(factory::kUnlockDevice, factory::kPasscodeSize, passcode);
    expectResult(reply, right ? 0 : -1, right ? "unlock" : "unlock with a wrong passcode");
}

// Payloads that must be refused with -7 and store nothing: short of what the wrapper announced,
// of the wrong size for the command, or longer than the transfer buffer.
void SoakHost::wrongLengthPayload() {
    struct Case {
        uint8_t code;
        uint32_t transferLength;
        size_t sent;
    };
    // Where the two numbers differ, as in 8 and 3, fewer bytes arrive than announced. Equal small
    // ones such as 2 and 2 are complete but wrong for the command; 4097, 5000 and 8192 are the
    // over-long ones.
    static const Case kCases[] = {
        {factory::kRequestConnect, 4, 2},       {factory::kRequestConnect, 2, 2},
        {factory::kUnlockDevice, 5, 5},         {factory::kUnlockDevice, 8, 3},
        {factory::kUnlockDevice, 5000, 5000},   {factory::kSetWriteId, 600, 600},
        {factory::kSetWriteId, 1048, 1000},     {factory::kSetWriteId, 8192, 8192},
        {factory::kRequestConnect, 4097, 4097},
    };
    const Case& c = kCases[random_() % (sizeof kCases / sizeof kCases[0])];
    Bytes payload(c.sent);
    for (size_t i = 0; i < payload.size(); ++i) {
        // Draws once per byte from the shared generator, so changing a size in the table shifts
        // all later choices of the run.
        payload[i] = static_cast<uint8_t>(random_());
    }
    Reply reply = twoRequests(c.code, c.transferLength, payload);
    // The model of the device is left untouched here. Had a refused payload been stored after all,
    // a later count, serial or write ID check would differ.
    expectResult(reply, factory::kResultWrongLength,
                 "code " + std::to_string(c.code) + " with " + std::to_string(c.sent) + " of " +
                     std::to_string(c.transferLength) + " bytes");
}

// Sends a block the device must ignore. Nothing is read here, so a wrongly sent reply would turn
// up at the next request that reads one.
void SoakHost::unknownOrForeign() {
    static const uint8_t kUnknownCodes[] = {0x00, 0x02, 0x10, 0x5B, 0x60, 0x66, 0x68, 0xFF};
    Request request;
    request.transferLength = 8;
    Bytes block;
    switch (random_() % 4) {
        case 0:  // unknown sub-command
            request.subCommand = kUnknownCodes[random_() % 8];
            block = wrapper(request);
            break;
        case 1:  // signature bytes in the wrong order
            block = wrapper(request);
            // The first four bytes of the wrapper are its signature; the rest of the block stays
            // valid, so the signature alone must cause the refusal.
            std::reverse(block.begin(), block.begin() + 4);
            break;
        case 2:  // another operation code
            request.subCommand = factory::kGetProtocolVersion;
            block = wrapper(request);
            // The command block starts at offset 15 of the wrapper, and its first byte is the
            // operation code. The sub-command is a known one, so only this byte makes the request
            // foreign.
            block[15] = 0x28;
            break;
        // Relies on the steps before it leaving no command waiting: two-request commands are
        // carried through to phase 2 or replaced by a new first request.
        default:  // a later phase with no command alive
            request.subCommand = factory::kGetSerial;
            request.phase = 2;
            block = wrapper(request);
            break;
    }
    sendUnanswered(block);
}

// Requests that cut into a two-request command.
void SoakHost::interleavedPhases() {
    Request first;
    first.subCommand = factory::kRequestConnect;
    first.direction = Direction::DataOut;
    first.transferLength = 4;
    // The value 1 in little-endian order, which is the request that raises the connection count.
    Bytes one = {1, 0, 0, 0};
    if (random_() % 2 == 0) {
        // A new first request replaces the waiting command; its phase-1 work is done already.
        ++requests_;
        client_.request(first, one, 0);
        // Raised although phase 2 is never asked for: from a count of 4, the next query must give
        // 5.
        ++connectionCount_;
        version();
        return;
    }
    // Phases 0 and 3 run the waiting command without effect; data-in gets nothing back.
    ++requests_;
    client_.request(first, one, 0);
    // Raised once for the whole exchange. If the stray phase repeated the phase 1 work, the device
    // would be one ahead and the next count query would show it.
    ++connectionCount_;
    Request stray;
    stray.subCommand = factory::kGetSimInfo;
    stray.phase = static_cast<uint8_t>(random_() % 2 == 0 ? 0 : 3);
    stray.transferLength = 4;
    // Carries another command's code, yet the waiting connect must survive it and still deliver
    // its result below.
    sendUnanswered(wrapper(stray));
    Request second;
    second.subCommand = factory::kRequestConnect;
    second.phase = 2;
    second.transferLength = 4;
    ++requests_;
    Reply reply = client_.request(second, {}, 4);
    // client_.request is called directly here, without the conversion in twoRequests, so the
    // result 0 is checked as a raw payload.
    expect(reply.kind == Reply::Payload && factory::getLe32(reply.payload.data()) == 0,
           "result after a stray phase: " + factory::describeReply(reply));
}

// Walks a cycle of six: write ID, read serial, write serial, read write ID, read serial, write
// serial. The counter is raised first, so the very first call takes case 1, and the second finds
// no serial written yet and sends nothing.
void SoakHost::keyOperation() {
    ++keyOperations_;
    switch (keyOperations_ % 6) {
        case 0:
        case 3: {
            // The request count makes each serial differ from the one before, so a stale value
            // cannot pass the read-back; '#' fills the rest of the field.
            serial_ = "SOAK-SERIAL-" + std::to_string(requests_);
            serial_.resize(factory::kSerialSize, '#');
            requests_ += 2;
            expectResult(client_.setSerial(bytesOf(serial_)), 0, "set-serial");
            // Set whatever the reply was, so a write that failed also shows up in later reads.
            serialWritten_ = true;
            break;
        }
        case 1: {
            writeIdRecord_.assign(factory::kWriteIdRecordSize, 0);
            for (size_t i = 0; i < writeIdRecord_.size(); ++i) {
                // Values wrap at 256: with 300 requests so far, the record starts 44, 51, 58. The
                // step of 7 makes neighbouring bytes differ, so shifted or cut data is noticed.
                writeIdRecord_[i] = static_cast<uint8_t>(requests_ + i * 7);
            }
            requests_ += 2;
            expectResult(client_.setWriteId(writeIdRecord_), 0, "set-writeid");
            writeIdWritten_ = true;
            break;
        }
        case 2:
        case 5:
            if (serialWritten_) {
                ++requests_;
                Reply reply = client_.getSerial();
                expect(reply.kind == Reply::Payload && reply.payload == bytesOf(serial_),
                       "get-serial: " + factory::describeReply(reply));
            }
            break;
        default:
            if (writeIdWritten_) {
                ++requests_;
                Reply reply = client_.getWriteId();
                expect(reply.kind == Reply::Payload && reply.payload == writeIdRecord_,
                       "get-writeid: " + factory::describeReply(reply));
            }
            break;
    }
}

void SoakHost::sim() {
    ++requests_;
    Reply reply = client_.sim();
    // Starts all zero, so the unused tail of each slot is checked too. "SIMCARD0042" fills bytes 0
    // to 10, and 11 to 15 must be zero.
    Bytes expected(factory::kSimInfoSize, 0);
    const size_t slots[] = {0, 16, 32};
    for (int i = 0; i < 3; ++i) {
        const std::string field = kSimFields[i];
        // Copies without a bounds check: the first two fields must fit their 16 bytes, and the 20
        // characters of the third need the reply to hold at least 52.
        std::copy(field.begin(), field.end(), expected.begin() + slots[i]);
    }
    expect(reply.kind == Reply::Payload && reply.payload == expected,
           "sim: " + factory::describeReply(reply));
}

void SoakHost::step(long n) {
    // Tested before the SIM rhythm, so step 0, which divides by both, is a key operation.
    if (n % kKeyOperationEvery == 0) {
        keyOperation();
        return;
    }
    if (n % kSimEvery == 0) {
        sim();
        return;
    }
    // Two of the seven values go to version(), the others to one kind each.
    switch (random_() % 7) {
        case 0:
        case 1:
            version();
            break;
        case 2:
            connect();
            break;
        case 3:
            unlock();
            break;
        case 4:
            wrongLengthPayload();
            break;
        case 5:
            unknownOrForeign();
            break;
        default:
            interleavedPhases();
            break;
    }
}

void SoakHost::checkStored() {
    requests_ += 2;
    // Value 3 reads the counter without changing it, so a single comparison covers all connects of
    // the run, including those whose result was never fetched.
    expectResult(client_.connect(3), connectionCount_, "final connection count");
    if (serialWritten_) {
        ++requests_;
        Reply reply = client_.getSerial();
        expect(reply.kind == Reply::Payload && reply.payload == bytesOf(serial_),
               "final serial: " + factory::describeReply(reply));
    }
    if (writeIdWritten_) {
        ++requests_;
        Reply reply = client_.getWriteId();
        expect(reply.kind == Reply::Payload && reply.payload == writeIdRecord_,
               "final write ID: " + factory::describeReply(reply));
    }
}

TEST(Soak, HundredThousandMixedRequestsWithoutGrowth) {
    const auto started = std::chrono::steady_clock::now();
    e2e::EmuReader reader(
        {std::string("--sim=") + kSimFields[0] + " " + kSimFields[1] + " " + kSimFields[2]});
    // The scripts directory stands first, so a program there is found before a system one of the
    // same name.
    reader.addEnv(std::string("PATH=") + ROBUSTNESS_SCRIPTS_DIR + ":/usr/bin:/bin:/usr/sbin:/sbin");
    const pid_t service = reader.start("usbfactory");
    factory::EmuPortTransport port(reader.root(), {20000, 20000});
    ASSERT_EQ(port.open(), 0) << port.error();
    // reader-emu run execs the program: the figures are the service's own.
    char exe[4096] = {};
    // readlink does not terminate the string; the zeroed buffer and the byte held back do.
    ASSERT_GT(
        ::readlink(("/proc/" + std::to_string(service) + "/exe").c_str(), exe, sizeof exe - 1), 0);
    // Measuring a launcher instead of the service would make the growth checks below meaningless,
    // so the test stops here if the program is another.
    ASSERT_NE(std::string(exe).find("usbfactory"), std::string::npos) << exe;
    factory::FactoryClient client(port);
    SoakHost host(port, client);

    // Warm-up: every kind once or more, so that buffers and lazily made state exist.
    long n = 0;
    // 2000 steps include ten key operations and two SIM reads, at steps 997 and 1994, besides the
    // random kinds.
    for (; n < 2000; ++n) {
        host.step(n);
    }
    const ProcessFigures start = figuresOf(service);
    const long startRequests = host.requests();
    bool late = false;
    // n runs on from the warm-up, so the key and SIM rhythms continue without a restart.
    for (; host.requests() < kRequests; ++n) {
        host.step(n);
        // The clock is read once per 1000 steps, so the limit can be overrun by that many steps.
        if (n % 1000 == 0 && std::chrono::steady_clock::now() - started > kTimeLimit) {
            late = true;
            break;
        }
    }
    // Also runs after a timeout, and before the final figures are taken, so its requests count
    // towards growth.
    host.checkStored();
    const ProcessFigures end = figuresOf(service);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    // Printed ahead of the checks, so the figures are in the log even if one of the assertions
    // below ends the test.
    std::printf("soak: %ld requests (%ld after the warm-up), %d key-partition operations, %.1f s\n",
                host.requests(), host.requests() - startRequests, host.keyOperations(), seconds);
    std::printf("soak: %ld replies other than the request calls for\n", host.mismatchCount());
    std::printf("soak: VmRSS %ld kB at start, %ld kB at end; descriptors %d at start, %d at end\n",
                start.rssKb, end.rssKb, start.descriptors, end.descriptors);
    std::fflush(stdout);

    EXPECT_FALSE(late) << "the soak ran past its time limit";
    EXPECT_GE(host.requests(), kRequests);
    for (const std::string& mismatch : host.mismatches()) {
        ADD_FAILURE() << mismatch;
    }
    ASSERT_GT(start.rssKb, 0);
    ASSERT_GT(start.descriptors, 0);
    EXPECT_LE(end.rssKb - start.rssKb, kRssGrowthLimitKb) << "resident memory grew";
    // Descriptors get no allowance, unlike memory: a single extra one fails the test.
    EXPECT_LE(end.descriptors, start.descriptors) << "open descriptors grew";
    // Signal 0 delivers nothing; the call only tests whether the process still exists.
    EXPECT_EQ(::kill(service, 0), 0) << "the service is gone";
}

}  // namespace
}  // namespace robustness
