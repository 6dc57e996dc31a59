// factoryhost: runs one factory operation on a reader, over the emulator's USB port (--root) or
// a real reader's SCSI-generic node (--device, or its older name --sg).
//
// Exit status: 0 done, 1 the device refused or failed the operation, 2 bad command line or
// input file, 3 no usable reply (transport failure, time-out, reply of a wrong size).
// `factoryhost ledger ...` keeps the ledger of serials and write IDs instead (LedgerCli.h).

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "EmuPortTransport.h"
#include "FactoryClient.h"
#include "HexText.h"
#include "SgTransport.h"
#ifdef FACTORYHOST_LEDGER
#include "LedgerCli.h"
#endif
#ifdef FACTORYHOST_STATION
#include "station/Station.h"
#include "station/StationOptions.h"
#endif

namespace {

using factory::FactoryClient;
using factory::Reply;

// The numbers are the interface to calling scripts and are repeated in the usage text, so they
// must change together.
constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoReply = 3;
// The service receives a payload into a 4096-byte buffer.
constexpr size_t kMaxPayload = 4096;
// The serial number field that the device reads and sends.
constexpr size_t kSerialField = 32;

// The sizes, ranges and the default timeout are plain text here, apart from the constants and
// checks that enforce them. A changed limit or a new command has to be entered in both places.
const char kUsage[] =
    "usage: factoryhost (--root ROOT | --device /dev/sgN) [--timeout MS] COMMAND [ARGS]\n"
    "  --root ROOT         an emulated reader (its USB port ROOT/.emu/usbpd.sock)\n"
    "  --device /dev/sgN   a reader on this PC's USB port, through SCSI generic (or --sg)\n"
    "  --timeout MS        how long to wait for the port and each reply (default 10000)\n"
    "commands:\n"
    "  version TYPE                         protocol version text for connection type 0-255\n"
    "  connect VALUE                        connection request; prints the device's result\n"
    "  unlock PASSCODE                      unlock with a passcode of at most 8 characters\n"
    "  set-serial TEXT|--hex HEX|--file F   store the serial number\n"
    "  get-serial [--text|--file F]         print the 32-byte serial number (hex by default)\n"
    "  set-writeid HEX16|--file F           store a write ID (8 bytes in hex, companions zero)\n"
    "                                       or a whole 1048-byte write-ID record from a file\n"
    "  get-writeid [--file F]               print the write ID in hex; --file also writes the\n"
    "                                       1048-byte record\n"
    "  sim [--hex]                          print the three SIM fields, one a line\n"
    "  raw in CODE PHASE ARG LENGTH         any data-in request; prints the reply in hex\n"
    "  raw out CODE PHASE ARG [HEX]         any data-out request with the payload HEX\n"
    "exit status: 0 done, 1 refused by the device, 2 bad command line, 3 no usable reply\n";

// Help that was asked for goes to stdout, and help after a mistake goes to stderr. The ledger and
// station parts appear only in builds that contain those commands.
void printUsage(FILE* to) {
    std::fputs(kUsage, to);
#ifdef FACTORYHOST_LEDGER
    std::fputs(factory::ledger::kLedgerUsage, to);
#endif
#ifdef FACTORYHOST_STATION
    std::fputs("\n", to);
    std::fputs(factory::station::kStationUsageText, to);
#endif
}

// Returns the exit status so that a runner can end with "return usage(...)". The argument helpers
// ignore that value and return false, and their callers then give the same status.
int usage(const std::string& problem) {
    if (!problem.empty()) {
        std::fprintf(stderr, "factoryhost: %s\n", problem.c_str());
    }
    printUsage(stderr);
    return kExitUsage;
}

// Owns the transport for the whole run. FactoryClient holds only a reference to it, so the session
// must outlive the client. The command name is kept for the failure messages.
struct Session {
    std::unique_ptr<factory::Transport> transport;
    std::string command;
};

// The exit status and message for a reply that is not the success the caller wanted.
int reportFailure(const Session& session, const Reply& reply) {
    // The transport's text describes its last failure, so it has to be read before another
    // transfer can replace it.
    const std::string text = factory::describeReply(reply, session.transport->error());
    std::fprintf(stderr, "factoryhost: %s: %s\n", session.command.c_str(), text.c_str());
    // Only a decoded result counts as the device refusing. Every other kind gives 3, even a
    // payload that arrived where a result was expected.
    return reply.kind == Reply::Result ? kExitRefused : kExitNoReply;
}

// A one-request reply must be the payload.
bool isPayload(const Reply& reply) {
    return reply.kind == Reply::Payload;
}
// A two-request reply must be a result.
bool isResult(const Reply& reply) {
    return reply.kind == Reply::Result;
}

// Loads the whole file and checks the limit afterwards, so a long file is refused and not cut
// short. An empty file succeeds with no bytes. Failures are printed here, and out may already have
// changed when false is returned.
bool readFile(const std::string& path, std::vector<uint8_t>& out, size_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "factoryhost: cannot open %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return false;
    }
    // Stream-buffer iterators copy the raw bytes; formatted reading with >> would skip bytes that
    // look like white space.
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        std::fprintf(stderr, "factoryhost: cannot read %s\n", path.c_str());
        return false;
    }
    if (out.size() > limit) {
        std::fprintf(stderr, "factoryhost: %s is longer than %zu bytes\n", path.c_str(), limit);
        return false;
    }
    return true;
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
    // Closing flushes the buffer, so a late error such as a full disk shows in the stream state
    // tested next. A failed open ends up in the same test, because writing to a failed stream does
    // nothing.
    out.close();
    if (!out) {
        std::fprintf(stderr, "factoryhost: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

int runVersion(Session& s, FactoryClient& client, const std::vector<std::string>& args) {
    unsigned long type = 0;
    // The count is tested first, so args[0] is not touched when there is no argument. The limit of
    // 255 makes the later cast to uint8_t lossless.
    if (args.size() != 1 || !factory::parseUnsigned(args[0], 255, type)) {
        return usage("version takes one connection type from 0 to 255");
    }
    Reply reply = client.version(static_cast<uint8_t>(type));
    if (!isPayload(reply)) {
        return reportFailure(s, reply);
    }
    // printableText stops at the first NUL, so padding after the version text is not shown.
    std::printf("%s\n", factory::printableText(reply.payload).c_str());
    return kExitOk;
}

int runConnect(Session& s, FactoryClient& client, const std::vector<std::string>& args) {
    unsigned long value = 0;
    if (args.size() != 1 || !factory::parseUnsigned(args[0], 0xFFFFFFFFul, value)) {
        return usage("connect takes one request value from 0 to 4294967295");
    }
    Reply reply = client.connect(static_cast<uint32_t>(value));
    // The kind alone is tested here, not ok(). A connection count of 2 is a valid answer, yet ok()
    // would be false for it. Negative results are also printed and end with status 0.
    if (!isResult(reply)) {
        return reportFailure(s, reply);
    }
    // The result is the device's answer itself (for value 3 the connection count).
    std::printf("%d\n", reply.result);
    return kExitOk;
}

int runUnlock(Session& s, FactoryClient& client, const std::vector<std::string>& args) {
    // The size is in bytes, so a UTF-8 character outside ASCII uses up more than one of the
    // places.
    if (args.size() != 1 || args[0].size() > factory::kPasscodeSize) {
        return usage("unlock takes one passcode of at most 8 characters");
    }
    Reply reply = client.unlock(args[0]);
    // ok() is also true for a payload, so both tests together accept nothing but a result of 0.
    if (!reply.ok() || !isResult(reply)) {
        return reportFailure(s, reply);
    }
    std::printf("unlocked\n");
    return kExitOk;
}

// The serial bytes from TEXT, --hex HEX or --file F.
bool serialFromArgs(const std::vector<std::string>& args, std::vector<uint8_t>& serial) {
    // rfind with position 0 tests for a leading "--". A lone "--hex" with its value forgotten
    // therefore reaches the usage message at the end and is not stored as a serial number.
    if (args.size() == 1 && args[0].rfind("--", 0) != 0) {
        // The device reads a 32-byte field: the text NUL-padded to it.
        if (args[0].size() > kSerialField) {
            usage("set-serial TEXT takes at most 32 bytes (the device's serial field)");
            return false;
        }
        // "ABC123" becomes its 6 characters followed by 26 zero bytes.
        serial.assign(args[0].begin(), args[0].end());
        serial.resize(kSerialField, 0);
        return true;
    }
    // Hex and file input keep their own length and are not padded to the serial field, so they can
    // also send other sizes, up to kMaxPayload.
    if (args.size() == 2 && args[0] == "--hex") {
        if (!factory::parseHex(args[1], serial) || serial.size() > kMaxPayload) {
            usage("--hex takes an even number of hex digits, at most 4096 bytes");
            return false;
        }
        return true;
    }
    // readFile prints its own message, so a bad file does not bring up the usage text.
    if (args.size() == 2 && args[0] == "--file") {
        return readFile(args[1], serial, kMaxPayload);
    }
    usage("set-serial takes TEXT, --hex HEX or --file F");
    return false;
}

int runSetSerial(Session& s, FactoryClient& client, const std::vector<std::string>& args) {
    std::vector<uint8_t> serial;
    // The helper has already said what is wrong, so only the status is left to give. Nothing has
    // been sent to the device at this point.
    if (!serialFromArgs(args, serial)) {
        return kExitUsage;
    }
    Reply reply = client.setSerial(serial);
    if (!reply.ok() || !isResult(reply)) {
        return reportFailure(s, reply);
    }
    std::printf("serial stored (%zu bytes)\n", serial.size());
    return kExitOk;
}

int runGetSerial(Session& s, FactoryClient& client, const std::vector<std::string>& args) {
    // Each flag also fixes the argument count, so args[1] exists whenever file is true. --text and
    // --file cannot be combined.
    const bool text = args.size() == 1 && args[0] == "--text";
    const bool file = args.size() == 2 && args[0] == "--file";
    if (!args.empty() && !text && !file) {
        return usage("get-serial takes nothing, --text or --file F");
    }
    Reply reply = client.getSerial();
    if (!isPayload(reply)) {
        return reportFailure(s, reply);
    }
    if (file) {
        // The device has answered by now; status 2 here means that the local output file could not
        // be written.
        return writeFile(args[1], reply.payload) ? kExitOk : kExitUsage;
    }
    // The hex form shows every byte of the field, while the text form ends at the first NUL and
    // hides what follows.
    std::printf(
        "%s\n",
        (text ? factory::printableText(reply.payload) : factory::toHex(reply.payload)).c_str());
    return kExitOk;
}

// On success the record has exactly kWriteIdRecordSize bytes, whichever way it was given. On
// failure the message has already been printed.
bool writeIdRecordFromArgs(const std::vector<std::string>& args, std::vector<uint8_t>& record) {
    if (args.size() == 2 && args[0] == "--file") {
        if (!readFile(args[1], record, factory::kWriteIdRecordSize)) {
            return false;
        }
        // readFile has refused a longer file, so this catches the short ones: 1047 bytes would
        // pass the limit but are no whole record.
        if (record.size() != factory::kWriteIdRecordSize) {
            std::fprintf(stderr, "factoryhost: %s holds %zu bytes, a write-ID record has 1048\n",
                         args[1].c_str(), record.size());
            return false;
        }
        return true;
    }
    std::vector<uint8_t> id;
    // The length is tested on the parsed bytes: 16 digits give the 8 bytes of an ID.
    if (args.size() != 1 || !factory::parseHex(args[0], id) || id.size() != factory::kWriteIdSize) {
        usage("set-writeid takes 16 hex digits or --file F");
        return false;
    }
    // The ID goes to the front, and the 16 info bytes and 1024 block bytes behind it stay zero.
    record.assign(factory::kWriteIdRecordSize, 0);
    std::copy(id.begin(), id.end(), record.begin());
    return true;
}

int runSetWriteId(Session& s, FactoryClient& client, const std::vector<std::string>& args) {
    std::vector<uint8_t> record;
    if (!writeIdRecordFromArgs(args, record)) {
        return kExitUsage;
    }
    Reply reply = client.setWriteId(record);
    // As for the serial number, only a result of 0 is success; a nonzero result is reported as a
    // refusal.
    if (!reply.ok() || !isResult(reply)) {
        return reportFailure(s, reply);
    }
    std::printf("write ID stored\n");
    return kExitOk;
}

int runGetWriteId(Session& s, FactoryClient& client, const std::vector<std::string>& args) {
    const bool file = args.size() == 2 && args[0] == "--file";
    if (!args.empty() && !file) {
        return usage("get-writeid takes nothing or --file F");
    }
    Reply reply = client.getWriteId();
    if (!isPayload(reply)) {
        return reportFailure(s, reply);
    }
    // The record is saved before anything is printed, so an ID on stdout means that the --file
    // copy was written.
    if (file && !writeFile(args[1], reply.payload)) {
        return kExitUsage;
    }
    // A Payload reply has its full size, which keeps this slice of the first bytes in range. The
    // rest of the record is left to --file.
    std::vector<uint8_t> id(reply.payload.begin(), reply.payload.begin() + factory::kWriteIdSize);
    std::printf("%s\n", factory::toHex(id).c_str());
    return kExitOk;
}

int runSim(Session& s, FactoryClient& client, const std::vector<std::string>& args) {
    const bool hex = args.size() == 1 && args[0] == "--hex";
    if (!args.empty() && !hex) {
        return usage("sim takes nothing or --hex");
    }
    Reply reply = client.sim();
    if (!isPayload(reply)) {
        return reportFailure(s, reply);
    }
    // The hex form is one line for all three slots, including bytes after a NUL that the text form
    // drops.
    if (hex) {
        std::printf("%s\n", factory::toHex(reply.payload).c_str());
        return kExitOk;
    }
    // Slots of 16, 16 and 21 bytes; a slot's text ends at its first NUL or at its end.
    const size_t starts[] = {0, 16, 32, factory::kSimInfoSize};
    // Each slot is copied out before it is printed, so a text that fills its slot without a NUL
    // cannot run into the next one. The last pass covers bytes 32 up to kSimInfoSize. An empty
    // slot still prints a line, so the output has three.
    for (int i = 0; i < 3; ++i) {
        std::vector<uint8_t> slot(reply.payload.begin() + starts[i],
                                  reply.payload.begin() + starts[i + 1]);
        std::printf("%s\n", factory::printableText(slot).c_str());
    }
    return kExitOk;
}

// raw in CODE PHASE ARG LENGTH | raw out CODE PHASE ARG [HEX]
int runRaw(Session& s, FactoryClient& client, const std::vector<std::string>& args) {
    // The direction fixes the argument count: LENGTH is required for in, HEX is optional for out.
    // This keeps the reads of args[4] below within range.
    const bool in = args.size() == 5 && args[0] == "in";
    const bool out = (args.size() == 4 || args.size() == 5) && args[0] == "out";
    unsigned long code = 0;
    unsigned long phase = 0;
    unsigned long argument = 0;
    unsigned long length = 0;
    std::vector<uint8_t> payload;
    // The tests run left to right and stop at the first failure, so the arguments are parsed only
    // after their count has been accepted.
    if ((!in && !out) || !factory::parseUnsigned(args[1], 255, code) ||
        !factory::parseUnsigned(args[2], 255, phase) ||
        !factory::parseUnsigned(args[3], 255, argument) ||
        (in && !factory::parseUnsigned(args[4], 0xFFFFFFFFul, length)) ||
        (out && args.size() == 5 && !factory::parseHex(args[4], payload))) {
        return usage("raw takes: in CODE PHASE ARG LENGTH, or out CODE PHASE ARG [HEX]");
    }
    factory::Request request;
    request.subCommand = static_cast<uint8_t>(code);
    request.phase = static_cast<uint8_t>(phase);
    request.argument1 = static_cast<uint8_t>(argument);
    request.direction = in ? factory::Direction::DataIn : factory::Direction::DataOut;
    // A data-out request announces the size of its payload: the HEX "0A0B" gives 2, and no HEX
    // gives 0.
    request.transferLength = static_cast<uint32_t>(in ? length : payload.size());
    // Whatever its size, the reply is printed as the bytes that came.
    Reply reply = client.request(request, payload, 0);
    // Only a missing reply is a failure here. A 4-byte device result is printed as hex like any
    // other bytes, even when it is an error code, so status 0 does not mean that the device
    // accepted the request.
    if (reply.kind == Reply::NoReply) {
        return reportFailure(s, reply);
    }
    if (in) {
        std::printf("%s\n", factory::toHex(reply.payload).c_str());
    }
    return kExitOk;
}

using Runner = int (*)(Session&, FactoryClient&, const std::vector<std::string>&);

// Maps a command name to its runner, or to null when the name is unknown. The match is exact and
// case-sensitive. A new command needs a row in this table.
Runner runnerFor(const std::string& command) {
    static const struct {
        const char* name;
        Runner run;
    } commands[] = {
        {"version", runVersion},
        {"connect", runConnect},
        {"unlock", runUnlock},
        {"set-serial", runSetSerial},
        {"get-serial", runGetSerial},
        {"set-writeid", runSetWriteId},
        {"get-writeid", runGetWriteId},
        {"sim", runSim},
        {"raw", runRaw},
    };
    for (const auto& c : commands) {
        if (command == c.name) {
            return c.run;
        }
    }
    return nullptr;
}

}  // namespace

// Commands that need no reader are handled first. Then come the reader options, the choice of one
// transport and the command itself. The command name is checked before a transport exists, and
// each runner checks its arguments before it sends a request.
int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "help") == 0) {
        printUsage(stdout);
        return kExitOk;
    }
#ifdef FACTORYHOST_LEDGER
    // The ledger command gets just the arguments after its own name, and it is taken before the
    // check that demands --root or --device.
    if (argc >= 2 && std::strcmp(argv[1], "ledger") == 0) {
        return factory::ledger::runLedgerCommand(std::vector<std::string>(argv + 2, argv + argc));
    }
#endif
#ifdef FACTORYHOST_STATION
    if (argc >= 2 && std::strcmp(argv[1], "station") == 0) {
        const std::vector<std::string> args(argv + 2, argv + argc);
        if (args.size() == 1 && args[0] == "--help") {
            std::fputs(factory::station::kStationUsageText, stdout);
            return kExitOk;
        }
        return factory::station::runStation(args);
    }
#endif
    std::string root;
    std::string sg;
    unsigned long timeoutMs = 10000;
    int i = 1;
    // Options are read in pairs until a word without a leading "--", which is the command. With
    // "--root R get-serial --text", i goes from 1 to 3, and --text is left for the command. A
    // repeated option replaces the earlier value.
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; i += 2) {
        const std::string option = argv[i];
        // Tested before the check for a value, because --help takes none.
        if (option == "--help") {
            printUsage(stdout);
            return kExitOk;
        }
        if (i + 1 >= argc) {
            return usage(option + " needs a value");
        }
        if (option == "--root") {
            root = argv[i + 1];
        } else if (option == "--device" || option == "--sg") {
            sg = argv[i + 1];
        } else if (option == "--timeout") {
            if (!factory::parseUnsigned(argv[i + 1], 3600000, timeoutMs)) {
                return usage("--timeout takes milliseconds up to 3600000");
            }
        } else {
            return usage("unknown option " + option);
        }
    }
    // The two are equal when both are given or when neither is. An empty value counts as not
    // given.
    if (root.empty() == sg.empty()) {
        return usage("give exactly one of --root and --device");
    }
    if (i >= argc) {
        return usage("no command");
    }
    // Declared before the client so that it is destroyed after it; the client refers to the
    // transport held here.
    Session session;
    session.command = argv[i];
    Runner run = runnerFor(session.command);
    if (run == nullptr) {
        return usage("unknown command " + session.command);
    }
    const std::vector<std::string> args(argv + i + 1, argv + argc);
    // The option's upper limit of 3600000 fits an int, so the cast keeps the value.
    const int timeout = static_cast<int>(timeoutMs);
    // The emulator transport takes two timeouts, and both get the same value. The SCSI-generic one
    // opens its node only on the first transfer, so a missing node shows up as a failed reply.
    if (!root.empty()) {
        session.transport.reset(new factory::EmuPortTransport(root, {timeout, timeout}));
    } else {
        session.transport.reset(new factory::SgTransport(sg, timeout));
    }
    FactoryClient client(*session.transport);
    return run(session, client, args);
}
