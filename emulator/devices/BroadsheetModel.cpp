/*
 * Runs the controller as a state machine fed with command codes and data words. command() records
 * a code, takeParameter() gathers its words, and runCommand() acts once the last one is in; after
 * the memory port opens, words go to portWrite() instead, which fills SDRAM with burst data or
 * image pixels. Register writes to the SPI engine pass on to the flash model. Registers and
 * transfer progress live in the caller's ControllerState, while the busy counters and the pending
 * protocol error belong to the object.
 */
#include "BroadsheetModel.h"

#include <cstring>

namespace emu {

namespace {

// Registers.
constexpr uint16_t kRevision = 0x0000;
constexpr uint16_t kProduct = 0x0002;
constexpr uint16_t kConfigPins = 0x0004;
constexpr uint16_t kSystemStatus = 0x000A;
constexpr uint16_t kHostMemoryConfig = 0x0140;
constexpr uint16_t kRawAddress0 = 0x0144;
constexpr uint16_t kRawAddress1 = 0x0146;
constexpr uint16_t kRawCount0 = 0x0148;
constexpr uint16_t kRawCount1 = 0x014A;
constexpr uint16_t kHostMemoryPort = 0x0154;
constexpr uint16_t kSpiReadData = 0x0200;
constexpr uint16_t kSpiWriteData = 0x0202;
constexpr uint16_t kSpiControl = 0x0204;
constexpr uint16_t kSpiStatus = 0x0206;
constexpr uint16_t kSpiChipSelect = 0x0208;
constexpr uint16_t kThermalStatus = 0x0212;
constexpr uint16_t kThermalValue = 0x0216;
constexpr uint16_t kWaveformHeader0 = 0x0354;
constexpr uint16_t kWaveformHeaderEnd = 0x0360;

constexpr uint16_t kSystemStatusBusy = 0x0080;
constexpr uint16_t kSpiBusy = 0x0008;

// Commands.
constexpr uint16_t kReadRegister = 0x0010;
constexpr uint16_t kWriteRegister = 0x0011;
constexpr uint16_t kBurstReadStart = 0x001C;
constexpr uint16_t kBurstWriteStart = 0x001D;
constexpr uint16_t kBurstEnd = 0x001E;
constexpr uint16_t kLoadImage = 0x0020;
constexpr uint16_t kLoadImageEnd = 0x0023;
constexpr uint16_t kReadWaveformInfo = 0x0030;
constexpr uint16_t kUpdateFull = 0x0033;
constexpr uint16_t kUpdateArea = 0x0034;

constexpr uint8_t kFormat8Bit = 3;
// Two pixels travel in a word, so an 800 x 600 image takes 240000 words.
constexpr uint32_t kHostImageWords = kHostWindowWidth * kHostWindowHeight / 2;

struct ResetValue {
    uint16_t reg;
    uint16_t value;
};

// Registers that do not reset to 0.
constexpr ResetValue kResetValues[] = {
    {kRevision, BroadsheetModel::kRevisionCode},
    {kProduct, BroadsheetModel::kProductCode},
    {kConfigPins, 0x0004},
    {kSystemStatus, 0x0001},  // bit 0: PLL locked
    {0x0010, 0x0003},
    {0x0012, 0x5949},
    {0x0014, 0x0040},
    {0x0018, 0x0004},
    {0x001A, 0x0607},
    {0x0100, 0x0386},
    {0x0106, 0x0100},
    {0x010A, 0x0012},
    {0x0210, 0x0004},
    {kThermalValue, 0x0019},  // 25 degrees
};

// Applies to writes that come through writeRegister(). The model itself fills such registers
// through reg(), as loadWaveformHeader() and spiTransfer() do.
bool isReadOnly(uint16_t reg) {
    switch (reg) {
        case kRevision:
        case kProduct:
        case kConfigPins:
        case kSpiReadData:
        case kSpiStatus:
        case kThermalStatus:
        case kThermalValue:
            return true;
        default:
            return reg >= kWaveformHeader0 && reg < kWaveformHeaderEnd;
    }
}

// Parameters each command takes before it runs.
int parameterCount(uint16_t code) {
    // The largest count must fit ControllerState::params, which has six places. An unlisted code
    // takes none, so a data word after it is reported as extra.
    switch (code) {
        case kReadRegister:
        case kLoadImage:
        case kUpdateFull:
            return 1;
        case kWriteRegister:
        case kReadWaveformInfo:
            return 2;
        case kBurstReadStart:
        case kBurstWriteStart:
            return 4;
        case kUpdateArea:
            return 5;
        default:
            return 0;
    }
}

// Commands that start work inside the controller and keep HRDY low while it runs.
bool startsWork(uint16_t code) {
    // Codes listed here that take no parameters become busy in command(), the others in
    // runCommand() after their last parameter.
    switch (code) {
        case 0x0006:
        case kBurstReadStart:
        case kBurstWriteStart:
        case kBurstEnd:
        case kLoadImage:
        case kLoadImageEnd:
        case 0x0028:
        case 0x0029:
        case kReadWaveformInfo:
        case kUpdateFull:
        case kUpdateArea:
        case 0x0037:
            return true;
        default:
            return false;
    }
}

}  // namespace

uint16_t BroadsheetModel::resetValue(uint16_t r) {
    for (const ResetValue& entry : kResetValues) {
        // The mask folds the address as reg() does: 0x0217 becomes 0x0216 and yields 0x0019.
        if (entry.reg == (r & 0x3FE)) {
            return entry.value;
        }
    }
    return 0;
}

void BroadsheetModel::reset(ControllerState* state) {
    // Clearing comes first: the table below holds just the registers with another reset value, and
    // the flash part sets itself up last.
    std::memset(state, 0, sizeof(*state));
    state->magic = ControllerState::kMagic;
    state->size = sizeof(*state);
    for (const ResetValue& entry : kResetValues) {
        // Registers are 16 bits wide at even addresses, so 0x0216 is word 0x010B.
        state->regs[entry.reg >> 1] = entry.value;
    }
    state->busyPolls = kDefaultBusyPolls;
    SpiFlash::reset(&state->flash);
}

// A bus operation while HRDY is low does not reach the controller; it still takes bus time.
bool BroadsheetModel::lostWhileBusy() {
    if (hostBusy_ == 0) {
        return false;
    }
    // With a count of 2 the next two bus operations are lost and the third one gets through.
    --hostBusy_;
    protocolError_ = "controller-busy";
    return true;
}

void BroadsheetModel::command(uint16_t code) {
    if (lostWhileBusy()) {
        return;
    }
    ControllerState& s = *mem_.state;
    // A new command closes the port but leaves transfer alone: 0x0020 or a burst start sets the
    // transfer up, and the 0x0011 0x0154 that follows opens the port to feed it.
    s.portOpen = 0;
    s.readPending = 0;
    s.command = code;
    s.paramCount = 0;
    if (code == kLoadImageEnd || code == kBurstEnd) {
        s.transfer = kNone;
    }
    // A command without parameters does not reach runCommand(), so its busy time has to start
    // here.
    if (parameterCount(code) == 0 && startsWork(code)) {
        hostBusy_ = s.busyPolls;
    }
}

void BroadsheetModel::writeData(uint16_t word) {
    if (lostWhileBusy()) {
        return;
    }
    if (mem_.state->portOpen) {
        portWrite(word);
    } else {
        takeParameter(word);
    }
}

uint16_t BroadsheetModel::readData() {
    if (lostWhileBusy()) {
        return 0xFFFF;
    }
    const ControllerState& s = *mem_.state;
    if (s.portOpen) {
        return portRead();
    }
    // The pending read is not used up, so the host can poll one register with repeated reads.
    // Going through busRead() lets such polls of 0x0206 run the SPI busy time down.
    return s.readPending ? busRead(s.readAddress) : 0;
}

// A register read by the host: status reads count down the SPI transfer in progress.
uint16_t BroadsheetModel::busRead(uint16_t r) {
    r &= 0xFFFE;
    // With busyPolls 2, two reads after a transfer return busy and the third returns 0.
    if (spiBusy_ > 0 && r == kSpiStatus) {
        --spiBusy_;
        return kSpiBusy;
    }
    // The new byte is already in the register, so the earlier one is handed out until the busy
    // time has been polled away.
    if (spiBusy_ > 0 && r == kSpiReadData) {
        protocolError_ = "spi-busy";
        return spiBefore_;
    }
    return readRegister(r);
}

void BroadsheetModel::takeParameter(uint16_t word) {
    ControllerState& s = *mem_.state;
    int needed = parameterCount(s.command);
    // This check also keeps the index below within params.
    if (s.paramCount >= needed) {
        protocolError_ = "extra-data-word";
        return;
    }
    s.params[s.paramCount++] = word;
    // Opening the port needs the register address alone. paramCount stays at 1 and runCommand() is
    // not called, so the words that follow are stream data rather than a register value.
    if (s.command == kWriteRegister && s.paramCount == 1 && word == kHostMemoryPort) {
        s.portOpen = 1;
        return;
    }
    if (s.paramCount == needed) {
        runCommand();
    }
}

void BroadsheetModel::runCommand() {
    ControllerState& s = *mem_.state;
    const uint16_t* p = s.params;
    switch (s.command) {
        case kReadRegister:
            // The address is kept and the register is read later, in readData(), so the host gets
            // its value at that moment.
            s.readAddress = p[0];
            s.readPending = 1;
            break;
        case kWriteRegister:
            writeRegister(p[0], p[1]);
            break;
        case kBurstReadStart:
            startBurst(kBurstRead);
            break;
        case kBurstWriteStart:
            startBurst(kBurstWrite);
            break;
        case kLoadImage:
            s.transfer = kImageLoad;
            // Bits 5 and 4 give the format, so 0x0030 yields 3. The rotation is copied now, and a
            // later write to 0x0140 does not turn a load that is under way.
            s.loadFormat = static_cast<uint8_t>((p[0] >> 4) & 3);
            s.loadRotation = static_cast<uint8_t>((reg(kHostMemoryConfig) >> 8) & 3);
            s.streamWords = 0;
            break;
        case kReadWaveformInfo:
            loadWaveformHeader(p[0] | (static_cast<uint32_t>(p[1]) << 16));
            break;
        case kUpdateFull:
            // The mode sits in bits 11 to 8: 0x0200 selects mode 2.
            updatePanel((p[0] >> 8) & 0x0F, {0, 0, kPanelWidth, kPanelHeight});
            break;
        case kUpdateArea:
            // Both corners belong to the area, hence the + 1: x1 = 100 and x2 = 199 make a width
            // of 100.
            updatePanel((p[0] >> 8) & 0x0F, {p[1], p[2], p[3] - p[1] + 1, p[4] - p[2] + 1});
            break;
        default:
            break;
    }
    if (startsWork(s.command)) {
        hostBusy_ = s.busyPolls;
    }
}

void BroadsheetModel::startBurst(Transfer kind) {
    ControllerState& s = *mem_.state;
    const uint16_t* p = s.params;
    // The parameters also show up in the raw address and count registers, where the host can read
    // them back.
    reg(kRawAddress0) = p[0];
    reg(kRawAddress1) = p[1];
    reg(kRawCount0) = p[2];
    reg(kRawCount1) = p[3];
    s.transfer = kind;
    // Bit 0 is dropped because the burst moves whole words: 0x1001 starts at 0x1000.
    s.burstAddress = (p[0] | (static_cast<uint32_t>(p[1]) << 16)) & ~1u;
    s.burstCount = p[2] | (static_cast<uint32_t>(p[3]) << 16);
    s.streamWords = 0;
}

// The state file may hold anything: keep the word inside the SDRAM.
uint32_t BroadsheetModel::burstByte() const {
    const ControllerState& s = *mem_.state;
    // The result is even and below kSdramSize, so the byte after it exists too. A burst at
    // 0x1FFFFE continues at 0 with its second word.
    return ((s.burstAddress + 2 * s.streamWords) & ~1u) % kSdramSize;
}

void BroadsheetModel::portWrite(uint16_t word) {
    ControllerState& s = *mem_.state;
    if (s.transfer == kImageLoad) {
        loadImageWord(word);
    } else if (s.transfer == kBurstWrite && s.streamWords < s.burstCount) {
        uint32_t at = burstByte();
        mem_.sdram[at] = static_cast<uint8_t>(word);
        mem_.sdram[at + 1] = static_cast<uint8_t>(word >> 8);
        ++s.streamWords;
    }
}

uint16_t BroadsheetModel::portRead() {
    ControllerState& s = *mem_.state;
    // Reads past the count give 0 and do not advance the stream.
    if (s.transfer != kBurstRead || s.streamWords >= s.burstCount) {
        return 0;
    }
    uint32_t at = burstByte();
    ++s.streamWords;
    return static_cast<uint16_t>(mem_.sdram[at] | (mem_.sdram[at + 1] << 8));
}

// Word n of a host image carries pixels 2n (low byte) and 2n + 1. The host image is 800 x 600,
// or 600 x 800 in the odd rotations, and is turned into the host window on the panel.
void BroadsheetModel::loadImageWord(uint16_t word) {
    ControllerState& s = *mem_.state;
    // Words are counted even if they store nothing, so the position in the stream stays right.
    uint32_t n = s.streamWords++;
    // The limit on n keeps the pixel number inside the host image, and with it the SDRAM index
    // below.
    if (s.loadFormat != kFormat8Bit || n >= kHostImageWords) {
        return;
    }
    int rotation = s.loadRotation;
    int hostWidth = rotatedWidth(rotation, kHostWindowWidth, kHostWindowHeight);
    int hostHeight = rotatedHeight(rotation, kHostWindowWidth, kHostWindowHeight);
    for (int half = 0; half < 2; ++half) {
        int pixel = static_cast<int>(2 * n) + half;
        int x = 0;
        int y = 0;
        // At rotation 0 the host rows are 800 wide, so word 400 carries pixels 800 and 801, which
        // are x = 0 and x = 1 of row 1.
        rotatePoint(rotation, hostWidth, hostHeight, pixel % hostWidth, pixel / hostWidth, &x, &y);
        mem_.sdram[y * kPanelWidth + x] = static_cast<uint8_t>(half ? word >> 8 : word);
    }
}

void BroadsheetModel::loadFrameArea(const uint8_t* frame, int rotation, const Rect& area) {
    rotation &= 3;
    int width = rotatedWidth(rotation, kPanelWidth, kPanelHeight);
    int height = rotatedHeight(rotation, kPanelWidth, kPanelHeight);
    // The driver path leaves its rotation in bits 9 and 8 of this register, so a later 0x0020 on
    // the bus takes it over.
    reg(kHostMemoryConfig) =
        static_cast<uint16_t>((reg(kHostMemoryConfig) & 0xFCFF) | (rotation << 8));
    // Clipping in the rotated frame's own coordinates keeps both the frame index and the panel
    // index below in range.
    Rect clipped = clipRect(area, width, height);
    for (int y = clipped.y; y < clipped.y + clipped.h; ++y) {
        for (int x = clipped.x; x < clipped.x + clipped.w; ++x) {
            int px = 0;
            int py = 0;
            rotatePoint(rotation, width, height, x, y, &px, &py);
            mem_.sdram[py * kPanelWidth + px] = frame[y * width + x];
        }
    }
}

bool BroadsheetModel::updatePanel(int mode, const Rect& panelArea) {
    return renderUpdate(mem_.panel, mem_.sdram, mode, panelArea);
}

void BroadsheetModel::loadWaveformHeader(uint32_t address) {
    for (uint16_t r = kWaveformHeader0; r < kWaveformHeaderEnd; r += 2) {
        uint32_t at = address + (r - kWaveformHeader0);
        // Two flash bytes make a register, low byte first: 0x0356 comes from address + 2 and
        // address + 3. It is stored through reg() because writeRegister() refuses these registers.
        reg(r) = static_cast<uint16_t>(flash_.peek(at) | (flash_.peek(at + 1) << 8));
    }
}

bool BroadsheetModel::takesUpdateParameters() const {
    const ControllerState& s = *mem_.state;
    bool update = s.command == kUpdateFull || s.command == kUpdateArea;
    // This turns false once the last parameter is in, so a caller has to ask before it writes the
    // word.
    return update && !s.portOpen && s.paramCount < parameterCount(s.command);
}

uint16_t BroadsheetModel::readRegister(uint16_t r) const {
    r &= 0xFFFE;
    // Addresses from 0x0400 up read as 0 here; reg() would fold them onto lower registers.
    if (r >= 2 * ControllerState::kRegisterWords) {
        return 0;
    }
    uint16_t value = mem_.state->regs[r >> 1];
    switch (r) {
        case kSystemStatus:
            return value & ~kSystemStatusBusy;
        case kSpiStatus:
            // The busy bit is computed from the counter, not stored. Reading it here does not
            // count down; busRead() does that for the host.
            return spiBusyStuck_ || spiBusy_ > 0 ? kSpiBusy : 0;
        default:
            return value;
    }
}

void BroadsheetModel::writeRegister(uint16_t r, uint16_t value) {
    r &= 0xFFFE;
    if (r >= 2 * ControllerState::kRegisterWords || isReadOnly(r)) {
        return;
    }
    switch (r) {
        case kSpiWriteData:
            reg(r) = value;
            spiTransfer(value);
            break;
        case kSpiChipSelect:
            // chipSelect() stores the value itself, since it must compare it with the old one
            // first.
            chipSelect(value);
            break;
        default:
            reg(r) = value;
            break;
    }
}

void BroadsheetModel::spiTransfer(uint16_t value) {
    if (!(reg(kSpiControl) & 1)) {
        return;
    }
    if (spiBusy_ > 0) {
        protocolError_ = "spi-busy";
        return;
    }
    // 0x01AB sends 0xAB. Without bit 8 a zero byte goes out and the flash's answer is what
    // matters.
    uint8_t out = (value & 0x0100) ? static_cast<uint8_t>(value) : 0x00;
    // The old byte has to be saved before the answer replaces it; busRead() returns it during the
    // busy time.
    spiBefore_ = reg(kSpiReadData);
    reg(kSpiReadData) = flash_.transfer(out);
    spiBusy_ = mem_.state->busyPolls;
}

void BroadsheetModel::chipSelect(uint16_t value) {
    // Unlike a transfer, the change still takes effect after the error is noted.
    if (spiBusy_ > 0) {
        protocolError_ = "spi-busy";
    }
    // The flash reacts to edges, so the old level is read before the register is overwritten.
    // Writing 1 twice does not select the chip again.
    bool was = reg(kSpiChipSelect) & 1;
    bool now = value & 1;
    reg(kSpiChipSelect) = value;
    if (now && !was) {
        flash_.select();
    } else if (was && !now) {
        // The count is taken from the mapped state and handed over before deselect() runs, so the
        // flash works with the current value.
        flash_.setBusyPolls(mem_.state->busyPolls);
        flash_.deselect();
    }
}

}  // namespace emu
