/*
 * Carries one request through a fixed order of steps: beginCommand, the data transfer and
 * internalOperation, then endCommand. Data-out requests receive their payload before
 * internalOperation sees the buffer, while data-in requests let it fill the buffer and set the
 * length that is sent afterwards. Derived commands override the virtual steps, and the transfers
 * go through the two callbacks, which must be set beforehand or no data moves.
 */
#include "LUMUSBCommand.h"

#include "LUMUSBProperty_KEO.h"

// The transfer buffer is not cleared: a payload is received into it, and a reply is written
// into it before it is sent.
// cppcheck-suppress uninitMemberVar
CLUMUSBCommand::CLUMUSBCommand()
    : valid_(true), readFunc_(nullptr), writeFunc_(nullptr), user_(0), payloadWhole_(false) {}

CLUMUSBCommand::~CLUMUSBCommand() = default;

int CLUMUSBCommand::beginCommand() {
    return 0;
}

int CLUMUSBCommand::endCommand() {
    return 0;
}

int CLUMUSBCommand::internalOperation(void*, unsigned long*, unsigned char) {
    return 0;
}

// Only marks the command as finished. The object lives on until the manager sees isValid() return
// false after Operate, so a command may call this from inside internalOperation.
int CLUMUSBCommand::completeOperation() {
    valid_ = false;
    return 0;
}

int CLUMUSBCommand::SetCallbackRWFunc(long long user, void* readFunc, void* writeFunc) {
    user_ = user;
    readFunc_ = readFunc;
    writeFunc_ = writeFunc;
    return 0;
}

int CLUMUSBCommand::receiveData(unsigned long length, unsigned char) {
    payloadWhole_ = false;
    if (readFunc_ == nullptr) {
        return 0;
    }
    // A payload longer than the buffer is read only up to its end and never counts as whole.
    unsigned long room = length < kBufferSize ? length : kBufferSize;
    LUMUSBReadCallback readFunc = reinterpret_cast<LUMUSBReadCallback>(readFunc_);
    int got = readFunc(user_, buffer_, static_cast<int>(room));
    // The sign is tested before the cast, which would turn -1 into a huge count. A length of 5000
    // reads at most 4096 bytes and is not whole.
    payloadWhole_ = length <= kBufferSize && got >= 0 && static_cast<unsigned long>(got) == length;
    return 0;
}

int CLUMUSBCommand::sendData(unsigned long length, unsigned char) {
    if (writeFunc_ == nullptr) {
        return 0;
    }
    unsigned long size = length < kBufferSize ? length : kBufferSize;
    LUMUSBWriteCallback writeFunc = reinterpret_cast<LUMUSBWriteCallback>(writeFunc_);
    writeFunc(user_, buffer_, static_cast<int>(size));
    return 0;
}

bool CLUMUSBCommand::Operate(_SCSI_PASS_THROUGH_LUM* record) {
    CLUMUSBProperty_KEO::getInstance();
    beginCommand();
    unsigned char phase = record->cdb[lumusb::kCdbPhase];
    unsigned char code = record->cdb[lumusb::kCdbSubCommand];
    payloadWhole_ = false;
    if (record->direction == 0) {
        unsigned long length = record->transferLength;
        receiveData(length, code);
        internalOperation(buffer_, &length, phase);
    } else {
        // Starts at 0, so a command that sets no length sends an empty reply.
        unsigned long length = 0;
        internalOperation(buffer_, &length, phase);
        sendData(length, code);
    }
    endCommand();
    return true;
}

void CLUMUSBCommand::putResult(void* buffer, int result) {
    unsigned char* bytes = static_cast<unsigned char*>(buffer);
    // Unsigned, so the shifts are well defined for negative results: -2 is stored as FE FF FF FF.
    uint32_t value = static_cast<uint32_t>(result);
    for (size_t i = 0; i < lumusb::kResultSize; ++i) {
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}
