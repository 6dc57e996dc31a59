// Fuzz target: a sequence of blocks through usbfactory's wrapper intake (scsi_cmd), the front
// (Operate2), the command manager and the eight factory commands, with the transfer callbacks
// fed from the input. No shell command runs: system() reports "not run" and popen() fails or
// yields text from the input (no_shell.c), so the key-partition store takes its failure paths.
//
// Input: records of
//   u8  control  bits 0-1 read: 0/1 deliver the payload, 2 time out (0), 3 fail (-1)
//                bits 2-3 write: 0/1 all sent, 2 nothing sent, 3 half sent
//                bit 4 put the signature "USBC" at bytes 0-3, bit 5 put 0x20 at byte 15
//                bit 6 popen yields the payload as the SIM script's output (else it fails)
//   u8  n        bytes of the block that the port read delivers (0: a failed read)
//   n bytes      the block, laid over the 32768-byte intake buffer as the service does
//   u16 size     little-endian, then size bytes: the data-out payload / script output
//
// Besides the sanitizers, every reply is checked against the protocol: the manager's state
// (idle or one command waiting), the reply of each command, the connection count, and that
// nothing can succeed that needs the shell.
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "LUMUSBCommand.h"
#include "LUMUSBDLL.h"
#include "LUMUSBProperty_LUM.h"
#include "LUMUSBProtocol.h"
#include "deployment_settings.h"
#include "diagmain.h"
#include "no_shell.h"

namespace {

const long long kUser = 0x1234;
const int kIntake = USBPD_INTAKE_SIZE;
const uint32_t kTransferBuffer = CLUMUSBCommand::kBufferSize;
const char kStagingDir[] = "/tmp/key";

// The reason goes where the sanitizers report, which stays open under -close_fd_mask.
void fail(const char* what) {
    std::string line = std::string("fuzz_usb_requests: ") + what;
    __sanitizer_report_error_summary(line.c_str());
    std::abort();
}

void check(bool ok, const char* what) {
    if (!ok) {
        fail(what);
    }
}

// What the callbacks saw during one request.
struct Transfer {
    const uint8_t* payload = nullptr;
    size_t payloadSize = 0;
    size_t delivered = 0;
    int readMode = 0;
    int writeMode = 0;
    int reads = 0;
    int writes = 0;
    std::vector<uint8_t> reply;
};

Transfer g_transfer;

int readPayload(long long user, void* buffer, int length) {
    check(user == kUser, "read callback got another user value");
    check(length >= 0 && static_cast<uint32_t>(length) <= kTransferBuffer,
          "read asked for more than the transfer buffer");
    ++g_transfer.reads;
    if (g_transfer.readMode == 2) {
        return 0;
    }
    if (g_transfer.readMode == 3) {
        return -1;
    }
    size_t left = g_transfer.payloadSize - g_transfer.delivered;
    size_t n = static_cast<size_t>(length) < left ? static_cast<size_t>(length) : left;
    std::memcpy(buffer, g_transfer.payload + g_transfer.delivered, n);
    g_transfer.delivered += n;
    return static_cast<int>(n);
}

int writeReply(long long user, const void* buffer, int length) {
    check(user == kUser, "write callback got another user value");
    check(length >= 0 && static_cast<uint32_t>(length) <= kTransferBuffer,
          "write of more than the transfer buffer");
    ++g_transfer.writes;
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    g_transfer.reply.insert(g_transfer.reply.end(), bytes, bytes + length);
    if (g_transfer.writeMode == 2) {
        return 0;
    }
    return g_transfer.writeMode == 3 ? length / 2 : length;
}

// Only the store's fixed command lines and the SIM script may reach the shell.
void checkCommand(const char* kind, const char* command, const char* mode) {
    static const char* const kStoreCommands[] = {
        "rm -rf /tmp/key /tmp/key.img",    "/bin/mount -t cramfs /dev/mtdblock2 /opt1/keys",
        "/bin/umount /opt1/keys",          "cp /opt1/keys/data key/data",
        "cp /opt1/keys/serial key/serial", "/sbin/mkcramfs key key.img",
        "/bin/dd if=key.img of=/dev/mtd2", "/usr/bin/cmp key.img /dev/mtd2",
    };
    check(command != nullptr, "null command line");
    if (std::strcmp(kind, "popen") == 0) {
        check(std::strcmp(command, "getsim.sh") == 0 && mode != nullptr &&
                  std::strcmp(mode, "r") == 0,
              "popen of another command line");
        return;
    }
    for (const char* allowed : kStoreCommands) {
        if (std::strcmp(command, allowed) == 0) {
            return;
        }
    }
    fail("system() with a command line outside the fixed set");
}

using lumusb::kGetProtocolVersion;
using lumusb::kGetSerial;
using lumusb::kGetSimInfo;
using lumusb::kGetWriteId;
using lumusb::kRequestConnect;
using lumusb::kSetSerial;
using lumusb::kSetWriteId;
using lumusb::kUnlockDevice;

bool knownCode(uint8_t code) {
    switch (code) {
        case kGetProtocolVersion:
        case kRequestConnect:
        case kUnlockDevice:
        case kSetWriteId:
        case kGetWriteId:
        case kSetSerial:
        case kGetSerial:
        case kGetSimInfo:
            return true;
        default:
            return false;
    }
}

bool oneRequest(uint8_t code) {
    return code == kGetProtocolVersion || code == kGetWriteId || code == kGetSerial ||
           code == kGetSimInfo;
}

uint32_t le32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

std::vector<uint8_t> resultBytes(int32_t result) {
    uint32_t value = static_cast<uint32_t>(result);
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

size_t countWords(const uint8_t* text, size_t size) {
    size_t words = 0;
    bool inWord = false;
    for (size_t i = 0; i < size; ++i) {
        bool blank = std::isspace(text[i]) != 0;
        if (!blank && !inWord) {
            ++words;
        }
        inWord = !blank;
    }
    return words;
}

// The protocol as the host sees it: the command waiting between requests and its kept result.
struct Model {
    uint8_t live = 0;  // 0: idle
    int32_t result = 0;
    bool resultExact = false;  // else: any failure (negative)
    int32_t connections = 0;
};

struct Request {
    bool dataIn;
    uint32_t length;
    uint8_t code;
    uint8_t phase;
    uint8_t argument;
};

// The kept result of a two-request command's first request.
void firstPhase(Model& model, const Request& request, const uint8_t* payload) {
    bool whole = !request.dataIn && g_transfer.reads > 0 && request.length <= kTransferBuffer &&
                 g_transfer.delivered == request.length;
    uint32_t wanted =
        model.live == kRequestConnect ? lumusb::kConnectValueSize : lumusb::kPasscodeSize;
    model.resultExact = true;
    if (model.live == kSetWriteId || model.live == kSetSerial) {
        model.resultExact = false;  // the store cannot succeed without its commands
        return;
    }
    if (request.dataIn || request.length != wanted) {
        model.result = lumusb::kResultWrongLength;
        return;
    }
    if (!whole) {
        model.resultExact = false;  // a short payload must not be acted on
        return;
    }
    if (model.live == kRequestConnect) {
        uint32_t type = le32(payload);
        model.result = 0;
        if (type == 0) {
            model.connections = static_cast<int32_t>(static_cast<uint32_t>(model.connections) - 1);
        } else if (type == 1) {
            model.connections = static_cast<int32_t>(static_cast<uint32_t>(model.connections) + 1);
        } else if (type == 3) {
            model.result = model.connections;
        }
        return;
    }
    char text[lumusb::kPasscodeSize + 1] = {};
    std::memcpy(text, payload, lumusb::kPasscodeSize);
    model.result = std::strcmp(text, READER_UNLOCK_PASSCODE) == 0 ? lumusb::kResultSuccess
                                                                  : lumusb::kResultFailure;
}

void checkKeptResult(const Model& model, const std::vector<uint8_t>& reply) {
    check(reply.size() == lumusb::kResultSize, "second request did not reply with 4 bytes");
    if (model.resultExact) {
        check(reply == resultBytes(model.result), "second request replied another result");
        return;
    }
    check((reply[3] & 0x80) != 0, "a request that cannot succeed replied success");
}

// The reply of a one-request command.
void checkOneRequestReply(const Request& request, const uint8_t* script, size_t scriptSize,
                          bool scriptGiven) {
    const std::vector<uint8_t>& reply = g_transfer.reply;
    if (!request.dataIn) {
        check(reply.empty(), "data-out request sent a reply");
        return;
    }
    static const char* const kVersions[] = {"01000000", "01000010", "00000000", "01000000"};
    switch (request.code) {
        case kGetProtocolVersion:
            if (request.argument < 4) {
                check(reply ==
                          std::vector<uint8_t>(kVersions[request.argument],
                                               kVersions[request.argument] + lumusb::kVersionSize),
                      "wrong version text");
            } else {
                check(reply == resultBytes(lumusb::kResultFailure),
                      "unknown connection type not refused");
            }
            break;
        case kGetWriteId:
        case kGetSerial:
            check(reply == resultBytes(lumusb::kResultFailure),
                  "read of the key partition without its mount");
            break;
        case kGetSimInfo:
            if (!scriptGiven) {
                check(reply == resultBytes(lumusb::kResultFailure),
                      "SIM script not started, yet no -1");
            } else if (countWords(script, scriptSize) >= 3) {
                check(reply.size() == lumusb::kSimInfoSize, "SIM information is not 53 bytes");
            } else {
                check(reply == resultBytes(lumusb::kResultTooFewSimFields),
                      "too few SIM fields, yet no -5");
            }
            break;
        default:
            break;
    }
}

void runCommand(Model& model, const Request& request, const uint8_t* payload, size_t payloadSize,
                bool scriptGiven) {
    const std::vector<uint8_t>& reply = g_transfer.reply;
    if (oneRequest(model.live)) {
        check(request.phase == 1, "a one-request command outlived its request");
        checkOneRequestReply(request, payload, payloadSize, scriptGiven);
        model.live = 0;
        return;
    }
    if (request.phase == 1) {
        firstPhase(model, request, payload);
        check(reply.empty(), "first request of a two-request command sent a reply");
    } else if (request.phase == 2) {
        if (request.dataIn) {
            checkKeptResult(model, reply);
        } else {
            check(reply.empty(), "data-out request sent a reply");
        }
        model.live = 0;
    } else {
        check(reply.empty(), "a request of another phase sent a reply");
    }
}

void runRequest(Model& model, unsigned char* intake, const uint8_t* payload, size_t payloadSize,
                bool scriptGiven) {
    const unsigned char* block = intake + lumusb::kCbwCommandBlockOffset;
    bool accepted = le32(intake) == lumusb::kCbwSignature &&
                    block[lumusb::kCdbOperation] == lumusb::kVendorOperation;
    Request request;
    request.dataIn = (intake[lumusb::kCbwFlagsOffset] & lumusb::kCbwDataInFlag) != 0;
    request.length = le32(intake + lumusb::kCbwTransferLengthOffset);
    request.code = block[lumusb::kCdbSubCommand];
    request.phase = block[lumusb::kCdbPhase];
    request.argument = block[lumusb::kCdbArgument1];

    no_shell_begin(checkCommand, scriptGiven ? payload : nullptr, payloadSize);
    int result = scsi_cmd(intake, kIntake);
    check(no_shell_end() == 0, "SIM script stream left open");

    if (!accepted) {
        check(result == 0, "foreign block not ignored");
        check(g_transfer.reads == 0 && g_transfer.writes == 0, "foreign block reached the port");
        return;
    }
    if (request.phase == 1 && knownCode(request.code)) {
        model.live = request.code;
    }
    if (model.live == 0) {
        check(result == lumusb::kNoCommand, "request without a command did not return -2");
        check(g_transfer.reads == 0 && g_transfer.writes == 0,
              "request without a command moved data");
        return;
    }
    check(result == 0, "request on a command did not return 0");
    check(request.dataIn ? g_transfer.reads == 0 : g_transfer.writes == 0,
          "request moved data the wrong way");
    runCommand(model, request, payload, payloadSize, scriptGiven);
    check(CLUMUSBProperty_LUM::getInstance()->connectionCount == model.connections,
          "connection count differs from the requests that changed it");
}

// The store stages its new file in "/tmp/key" before it finds that its commands did not run. When
// the directory was not there before the fuzzer started, it is removed after every request, so
// that every write stages afresh; one that was there already is left alone.
bool g_ownStaging = false;

void removeStaging() {
    if (g_ownStaging) {
        unlink("/tmp/key/serial");
        unlink("/tmp/key/data");
        rmdir(kStagingDir);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_ownStaging = access(kStagingDir, F_OK) != 0 && errno == ENOENT;
    std::atexit(removeStaging);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static unsigned char intake[kIntake];
    std::memset(intake, 0, sizeof intake);
    deleteCLUMUSBCommandManager2();
    CLUMUSBProperty_LUM::deleteInstance();
    initCLUMUSBCommandManager2();
    SetCallbackRWFunc(kUser, reinterpret_cast<void*>(&readPayload),
                      reinterpret_cast<void*>(&writeReply));

    Model model;
    size_t at = 0;
    while (at + 2 <= size) {
        uint8_t control = data[at];
        size_t blockSize = data[at + 1];
        at += 2;
        if (blockSize > size - at) {
            blockSize = size - at;
        }
        std::memcpy(intake, data + at, blockSize);
        at += blockSize;
        size_t payloadSize = 0;
        if (at + 2 <= size) {
            payloadSize = static_cast<size_t>(data[at]) | static_cast<size_t>(data[at + 1]) << 8;
            at += 2;
        }
        if (payloadSize > size - at) {
            payloadSize = size - at;
        }
        const uint8_t* payload = data + at;
        at += payloadSize;
        if (blockSize == 0) {
            continue;  // the service's loop passes only reads of more than 0 bytes on
        }
        if (control & 0x10) {
            std::memcpy(intake, "USBC", 4);
        }
        if (control & 0x20) {
            intake[lumusb::kCbwCommandBlockOffset] = lumusb::kVendorOperation;
        }
        g_transfer = Transfer();
        g_transfer.payload = payload;
        g_transfer.payloadSize = payloadSize;
        g_transfer.readMode = control & 3;
        g_transfer.writeMode = (control >> 2) & 3;
        runRequest(model, intake, payload, payloadSize, (control & 0x40) != 0);
        removeStaging();
    }
    return 0;
}
