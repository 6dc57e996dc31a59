/*
 * Answers the framebuffer node's requests with a controller model that works on mapped state
 * files. init() creates the files; open() and ioctl() go through attach(), which maps them into a
 * Session, builds the model and applies the configured faults. ioctl() then lets a fault decide or
 * calls request(), and afterwards traces the outcome, reports protocol errors and settles errno.
 * The mappings are shared, so registers, flash and panel contents pass between processes, while
 * the Session itself belongs to one process and one root at a time.
 */
#include "FramebufferDevice.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Faults.h"
#include "Trace.h"

namespace emu {

namespace {

// The first four requests map one to one onto the model's bus operations; the rest are driver
// functions handled as a whole.
constexpr uint32_t kCommand = 0xFE01;
constexpr uint32_t kWriteData = 0xFE02;
constexpr uint32_t kReadData = 0xFE03;
constexpr uint32_t kWaitHrdy = 0xFE04;
constexpr uint32_t kFixedScreenInfo = 0x4602;
constexpr uint32_t kPower = 0x46F6;
constexpr uint32_t kDriverInfo = 0x4698;
constexpr uint32_t kReloadWaveform = 0x46A3;
constexpr uint32_t kUpdatePicture = 0x4700;
constexpr uint32_t kSendPicture = 0x4701;
constexpr uint32_t kUpdateScreen = 0x4702;

constexpr unsigned long kPowerOn = 1;
constexpr unsigned long kPowerSleep = 2;
constexpr int kInfoBytes = 16;

// The driver's update request record.
struct PicRequest {
    uint16_t mode;
    uint16_t partial;
    int32_t rotation;
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};
// The record is copied byte for byte from the caller's memory, so its layout must not shift: 2 + 2
// + 5 * 4 bytes.
static_assert(sizeof(PicRequest) == 24, "pic_request is 24 bytes");

// The model runs inside the preload library, whose path wrappers would map these paths again:
// state files are opened with the system call itself.
int rawOpen(const std::string& path, int flags, mode_t mode = 0644) {
    return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path.c_str(), flags | O_CLOEXEC, mode));
}

bool makeDir(const std::string& path) {
    // A directory that is already there counts as success, so callers need not check first.
    return syscall(SYS_mkdirat, AT_FDCWD, path.c_str(), 0755) == 0 || errno == EEXIST;
}

// Writes fill over the first size bytes of a file: by writes, where a fill through the mapping
// faulted in each page (most of an init's time went there).
bool fillFile(int fd, size_t size, int fill) {
    unsigned char chunk[16384];
    std::memset(chunk, fill, sizeof chunk);
    for (size_t at = 0; at < size;) {
        // A size of 40000 is written as 16384, 16384 and 7232 bytes. A short write just moves at
        // forward by what was written.
        const size_t count = std::min(sizeof chunk, size - at);
        const ssize_t n = pwrite(fd, chunk, count, static_cast<off_t>(at));
        // A result of 0 also ends the loop, which would otherwise not advance.
        if (n <= 0) {
            return false;
        }
        at += static_cast<size_t>(n);
    }
    return true;
}

// Maps a state file of size bytes shared. A file that is missing, has another size or is to be
// made afresh is (re)created filled with fill; *made tells whether that happened.
uint8_t* mapStateFile(const std::string& path, size_t size, int fill, bool fresh, bool* made) {
    int fd = rawOpen(path, O_RDWR | O_CREAT);
    if (fd < 0) {
        return nullptr;
    }
    off_t old = lseek(fd, 0, SEEK_END);
    // A file that O_CREAT has just made has length 0, so it differs from size and gets filled.
    bool remake = fresh || old != static_cast<off_t>(size);
    // ftruncate() sets the exact length first, which also cuts off the tail of a longer file; the
    // fill then covers the whole of it.
    if (remake && (ftruncate(fd, static_cast<off_t>(size)) != 0 || !fillFile(fd, size, fill))) {
        // close() may change errno, and the caller reports the first failure.
        int error = errno;
        close(fd);
        errno = error;
        return nullptr;
    }
    void* addr = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    int error = errno;
    // The mapping stays valid after its descriptor is closed.
    close(fd);
    if (addr == MAP_FAILED) {
        errno = error;
        return nullptr;
    }
    if (made) {
        *made = remake;
    }
    return static_cast<uint8_t*>(addr);
}

bool writeTextFile(const std::string& path, const char* text) {
    int fd = rawOpen(path, O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0) {
        return false;
    }
    size_t length = std::strlen(text);
    bool ok = write(fd, text, length) == static_cast<ssize_t>(length);
    // close() stands first so that it runs even after a failed write. A short write makes the
    // result false.
    return close(fd) == 0 && ok;
}

// 1 (on) or 2 (sleep); a reader without the file is on.
int readPowerState(const EmuRoot& root) {
    int fd = rawOpen(root.state("power"), O_RDONLY);
    if (fd < 0) {
        return kPowerOn;
    }
    // The buffer is zeroed and one byte longer than the read, so the text is terminated. "sleep\n"
    // takes 6 of the 7 bytes.
    char text[8] = {};
    ssize_t n = read(fd, text, sizeof(text) - 1);
    close(fd);
    // Text that does not begin with "sleep" counts as on, and so does an empty file or a failed
    // read.
    return n > 0 && std::strncmp(text, "sleep", 5) == 0 ? kPowerSleep : kPowerOn;
}

// Stores the low 16 bits, low byte first, and ignores the rest; put32() relies on that for its
// first half.
void put16(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

void put32(uint8_t* at, uint32_t value) {
    put16(at, value);
    put16(at + 2, value >> 16);
}

// struct fb_fix_screeninfo in the 32-bit (68 bytes) or the 64-bit (80 bytes) layout, where
// smem_start and mmio_start are longs.
void fillFixedScreenInfo(uint8_t* out, int size, uint32_t memoryBytes) {
    std::memset(out, 0, static_cast<size_t>(size));
    std::memcpy(out, "broadsheetfb", sizeof "broadsheetfb");
    bool wide = size == 80;
    int at = wide ? 24 : 20;                     // after id[16] and smem_start
    put32(out + at, memoryBytes);                // smem_len
    put32(out + at + 4, 0);                      // type: packed pixels
    // The field at + 8, type_aux, stays 0 from the memset.
    put32(out + at + 12, 4);                     // visual: static pseudocolor
    // Three 16-bit pan fields follow visual and end at 46 or 42, so alignment moves line_length to
    // 48 or 44.
    put32(out + (wide ? 48 : 44), kPanelWidth);  // line_length
}

unsigned long parseNumber(const std::string& text, int base, bool* ok) {
    char* end = nullptr;
    // strtoul sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    // end must reach the terminating NUL: "12x" stops at the x and is refused.
    unsigned long value = std::strtoul(text.c_str(), &end, base);
    *ok = !text.empty() && end && *end == '\0' && errno == 0;
    return value;
}

// An update request is one system call on the reader: a signal lands before it or after it, and
// an update the controller has begun reaches the panel whole, its trace line with it.
class SignalsHeld {
  public:
    // With hold false the guard does nothing, which lets ioctl() declare it for requests of either
    // kind.
    explicit SignalsHeld(bool hold) : held_(hold) {
        if (held_) {
            sigset_t all;
            sigfillset(&all);
            sigprocmask(SIG_BLOCK, &all, &saved_);
        }
    }
    ~SignalsHeld() {
        if (held_) {
            // The former mask returns, so signals the caller had blocked before stay blocked.
            sigprocmask(SIG_SETMASK, &saved_, nullptr);
        }
    }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

  private:
    bool held_;
    sigset_t saved_ = {};
};

}  // namespace

// Owns the four mappings and the model that points into them. Pointers that were not mapped stay
// null and are skipped on destruction, so a map() that fails halfway leaves nothing behind once
// the Session is gone.
struct FramebufferDevice::Session {
    std::string rootDir;
    ControllerState* state = nullptr;
    uint8_t* sdram = nullptr;
    uint8_t* panel = nullptr;
    uint8_t* flash = nullptr;
    std::unique_ptr<BroadsheetModel> model;
    // Kept between send requests so that the frame buffer is not allocated anew for each of them.
    std::vector<uint8_t> frame;
    bool hrdyTimeout = false;
    bool tracing = false;

    ~Session() {
        unmap(state, sizeof(ControllerState));
        unmap(sdram, BroadsheetModel::kSdramSize);
        unmap(panel, kPanelBytes);
        unmap(flash, SpiFlash::kSize);
    }
    static void unmap(void* addr, size_t size) {
        if (addr) {
            munmap(addr, size);
        }
    }
    // Maps every state file of root; fresh makes them anew at their reset contents.
    bool map(const EmuRoot& root, bool fresh) {
        if (!makeDir(root.dir() + "/.emu")) {
            return false;
        }
        bool madeState = false;
        state = reinterpret_cast<ControllerState*>(mapStateFile(
            root.state("broadsheet.state"), sizeof(ControllerState), 0, fresh, &madeState));
        sdram = mapStateFile(root.state("sdram.bin"), BroadsheetModel::kSdramSize, 0xFF, fresh,
                             nullptr);
        panel = mapStateFile(root.state(kPanelFileName), kPanelBytes, 0xFF, fresh, nullptr);
        flash = mapStateFile(root.state("spiflash.bin"), SpiFlash::kSize, 0xFF, fresh, nullptr);
        if (!state || !sdram || !panel || !flash) {
            return false;
        }
        // A file of the right length can still hold another layout, so the magic and the recorded
        // size are checked too. A new file is filled with zeros and needs reset() for its register
        // values. SDRAM, panel and flash keep their contents when just the state is reset.
        if (madeState || state->magic != ControllerState::kMagic ||
            state->size != sizeof(ControllerState)) {
            BroadsheetModel::reset(state);
        }
        rootDir = root.dir();
        // The model comes last because its constructor takes addresses inside the mapped state.
        model.reset(new BroadsheetModel({state, sdram, panel, flash}));
        return true;
    }
};

DeviceModel* framebufferDevice() {
    static FramebufferDevice device;
    return &device;
}

bool FramebufferDevice::attach(const EmuRoot& root) {
    // When the root is already attached, the fault settings stay as they were last applied; open()
    // is what renews them.
    if (session_ && session_->rootDir == root.dir()) {
        return true;
    }
    std::unique_ptr<Session> session(new Session);
    if (!session->map(root, false)) {
        int error = errno;
        session_.reset();
        // A failure must not leave errno at 0, so EIO stands in when no call set it.
        errno = error ? error : EIO;
        return false;
    }
    // The session has to be in place before applyFaults(), which works on session_. Replacing it
    // unmaps the files of the former root.
    session_ = std::move(session);
    Faults::refresh(root);
    applyFaults();
    return true;
}

void FramebufferDevice::applyFaults() {
    const Faults& faults = Faults::current();
    Session& s = *session_;
    s.hrdyTimeout = faults.has("fb0", "hrdy-timeout");
    s.tracing = Trace::enabled(name());
    s.model->setSpiBusyStuck(faults.has("spi", "busy-stuck"));
    s.model->flash().setWipStuck(faults.has("spiflash", "wip-stuck"));
    // Cleared first, so that a stuck bit from an earlier fault list does not stay when the current
    // one has none or a malformed one.
    s.model->flash().setStuckBit(0, -1);
    if (const Fault* stuck = faults.find("spiflash", "stuck-bit")) {
        bool addressOk = false;
        bool bitOk = false;
        // The address is read as hexadecimal and the bit as decimal: "886" and "3" mean bit 3 of
        // byte 2182.
        unsigned long address = parseNumber(stuck->word(2), 16, &addressOk);
        unsigned long bit = parseNumber(stuck->word(3), 10, &bitOk);
        if (addressOk && bitOk && bit < 8) {
            s.model->flash().setStuckBit(static_cast<uint32_t>(address), static_cast<int>(bit));
        }
    }
}

int FramebufferDevice::open(const EmuRoot& root, const std::string& readerPath, int flags,
                            mode_t mode) {
    // A character node: an open never creates or empties the memory.
    int fd = DeviceModel::open(root, readerPath, flags & ~(O_CREAT | O_TRUNC | O_EXCL), mode);
    if (fd < 0) {
        return fd;
    }
    // Asked before attach(), which changes the answer. A new session has just had its faults
    // applied, while an existing one needs them read again below.
    bool wasAttached = session_ && session_->rootDir == root.dir();
    if (!attach(root)) {
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    if (wasAttached) {
        Faults::refresh(root);
        applyFaults();
    }
    return fd;
}

bool FramebufferDevice::mapFits(int fd, size_t length, int64_t offset) const {
    // As vm_iomap_memory: the mapping lies within the memory's pages.
    constexpr int64_t kPage = 4096;
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return true;  // the kernel's answer
    }
    // Sizes round up to whole pages: a 5000-byte file has 2 pages, so 4096 bytes at offset 4096
    // fit, but 4097 bytes there need 2 pages and fail.
    const int64_t pages = (static_cast<int64_t>(st.st_size) + kPage - 1) / kPage;
    const int64_t first = offset / kPage;
    const int64_t count = (static_cast<int64_t>(length) + kPage - 1) / kPage;
    // first >= pages is tested before the subtraction, which keeps pages - first positive and
    // avoids adding two large numbers.
    if (offset < 0 || first >= pages || count > pages - first) {
        errno = EINVAL;
        return false;
    }
    return true;
}

// A non-zero result of the screen information request is a failure; the private requests
// fail with negative results only.
bool FramebufferDevice::failedResult(uint32_t req, long result) {
    // An injected result of 1 therefore makes 0x4602 fail without running, while 0xFE04 runs first
    // and then returns the 1.
    return (req & 0xFFFF) == kFixedScreenInfo ? result != 0 : result < 0;
}

// The driver's picture requests, and data words while the controller takes an update's
// parameters (the last one starts it).
bool FramebufferDevice::updatesPanel(uint32_t req) const {
    if (req == kWriteData) {
        return session_->model->takesUpdateParameters();
    }
    return req == kUpdatePicture || req == kSendPicture || req == kUpdateScreen;
}

int FramebufferDevice::ioctl(const EmuRoot& root, int fd, uint32_t req, unsigned long arg) {
    // A request that succeeds gives the caller back the errno it came with.
    int saved = errno;
    if (!attach(root)) {
        return -1;
    }
    // Needs the attached session, and must come before the request because the last parameter word
    // changes what updatesPanel() answers. It lives until the return, so the trace lines are
    // written under it too.
    SignalsHeld held(updatesPanel(req));
    RequestFault fault = Faults::current().requestFault(name(), req);
    long result = -1;
    int error = 0;
    // The request is not carried out: result stays -1 and the fault supplies the errno.
    if (fault.kind == RequestFault::kFail) {
        error = fault.error;
    } else if (fault.kind == RequestFault::kResult && failedResult(req, fault.value)) {
        result = fault.value;  // failed before it did anything
    } else {
        result = request(root, fd, req, arg);
        error = result < 0 ? errno : 0;
        // The work has been done and just the returned value is replaced. A request that failed by
        // itself keeps its own result.
        if (fault.kind == RequestFault::kResult && result >= 0) {
            result = fault.value;
        }
    }
    if (session_->tracing) {
        trace(root, req, arg, result, error);
    }
    bool busWord = req == kCommand || req == kWriteData;
    // Taking the error clears it, so it is charged to this request. It goes to the trace and
    // leaves the result as it is.
    const char* protocolError = session_->model->takeProtocolError();
    // request() passes the low 16 bits to the model, so the excess is visible here alone: 0x10011
    // acts as command 0x0011 and is reported. This text replaces an error from the model.
    if (busWord && arg > 0xFFFF) {
        protocolError = "above-16-bits";
    }
    if (protocolError != nullptr) {
        char requestText[16];
        char argText[32];
        std::snprintf(requestText, sizeof(requestText), "%04X", static_cast<unsigned>(req));
        std::snprintf(argText, sizeof(argText), "%04lX", arg);
        Trace::protocolError(root, name(), requestText, argText, protocolError);
    }
    errno = error != 0 ? error : saved;
    return static_cast<int>(result);
}

long FramebufferDevice::request(const EmuRoot& root, int fd, uint32_t req, unsigned long arg) {
    BroadsheetModel& model = *session_->model;
    switch (req) {
        case kCommand:
            model.command(static_cast<uint16_t>(arg));
            return 0;
        case kWriteData:
            model.writeData(static_cast<uint16_t>(arg));
            return 0;
        case kReadData:
            // The word is unsigned, so a read lost to a busy controller comes back as 65535 and
            // not as a failure.
            return model.readData();
        case kWaitHrdy:
            // The driver waits for HRDY; with the fault its wait ends first, but the work ends.
            model.waitHostReady();
            if (session_->hrdyTimeout) {
                errno = ETIMEDOUT;
                return -1;
            }
            return 0;
        case kFixedScreenInfo:
            // The record layout follows the width of long in this build, since two of its fields
            // are longs.
            return fixedScreenInfo(fd, arg, sizeof(long) == 8 ? 80 : 68);
        case kPower:
            return power(root, arg);
        case kDriverInfo:
            return driverInfo(root, arg);
        case kReloadWaveform:
            if (arg != 1) {
                errno = EINVAL;
                return -1;
            }
            model.loadWaveformHeader(BroadsheetModel::kWaveformAddress);
            return 0;
        case kUpdatePicture:
        case kSendPicture:
        case kUpdateScreen:
            return picture(root, req, arg);
        default:
            errno = ENOTTY;
            return -1;
    }
}

long FramebufferDevice::fixedScreenInfo(int fd, unsigned long arg, int size) {
    if (arg == 0) {
        errno = EFAULT;
        return -1;
    }
    // The memory is as long as the file init made (--fb-memory).
    struct stat st = {};
    if (fstat(fd, &st) != 0) {
        return -1;
    }
    // For a node that is not a regular file, st_size does not give the memory length, so the
    // standard size is reported.
    uint32_t memoryBytes =
        S_ISREG(st.st_mode) ? static_cast<uint32_t>(st.st_size) : kFramebufferBytes;
    // Large enough for the longer of the two layouts; size says how much of it is copied out.
    uint8_t record[80];
    fillFixedScreenInfo(record, size, memoryBytes);
    std::memcpy(reinterpret_cast<void*>(arg), record, static_cast<size_t>(size));
    return 0;
}

long FramebufferDevice::power(const EmuRoot& root, unsigned long arg) {
    if (arg != kPowerOn && arg != kPowerSleep) {
        errno = EINVAL;
        return -1;
    }
    // The state goes to a file, where driverInfo() finds it even from another process. The model
    // is not touched, so requests work the same in sleep.
    if (!writeTextFile(root.state("power"), arg == kPowerOn ? "on\n" : "sleep\n")) {
        errno = EIO;
        return -1;
    }
    return 0;
}

long FramebufferDevice::driverInfo(const EmuRoot& root, unsigned long arg) {
    if (arg == 0) {
        errno = EFAULT;
        return -1;
    }
    const BroadsheetModel& model = *session_->model;
    // Bytes 14 and 15 are not filled below and stay 0.
    uint8_t info[kInfoBytes] = {};
    put16(info, model.readRegister(0x0002));
    put16(info + 2, model.readRegister(0x0000));
    put16(info + 4, kPanelWidth);
    put16(info + 6, kPanelHeight);
    info[8] = SpiFlash::kManufacturer;
    info[9] = SpiFlash::kMemoryType;
    info[10] = SpiFlash::kCapacity;
    info[11] = static_cast<uint8_t>(readPowerState(root));
    put16(info + 12, kFramebufferBytes / 4096);
    std::memcpy(reinterpret_cast<void*>(arg), info, sizeof(info));
    return 0;
}

long FramebufferDevice::picture(const EmuRoot& root, uint32_t req, unsigned long arg) {
    if (arg == 0) {
        errno = EFAULT;
        return -1;
    }
    PicRequest rec;
    // Copied rather than used in place, so the caller's pointer needs no particular alignment.
    std::memcpy(&rec, reinterpret_cast<const void*>(arg), sizeof(rec));
    // The size is checked for partial requests alone, because a full one ignores the rectangle.
    bool badArea = rec.partial && (rec.width < 0 || rec.height < 0);
    // Sending a picture just loads image memory and does not use the mode.
    bool badMode = req != kSendPicture && rec.mode >= kUpdateModes;
    if (rec.rotation < 0 || rec.rotation > 3 || rec.partial > 1 || badArea || badMode) {
        errno = EINVAL;
        return -1;
    }
    int rotation = rec.rotation;
    int width = rotatedWidth(rotation, kPanelWidth, kPanelHeight);
    int height = rotatedHeight(rotation, kPanelWidth, kPanelHeight);
    Rect area = rec.partial ? Rect{rec.x, rec.y, rec.width, rec.height} : Rect{0, 0, width, height};
    BroadsheetModel& model = *session_->model;
    if (req == kUpdateScreen) {
        // The whole panel is updated here, whatever area the record names.
        model.updatePanel(rec.mode, {0, 0, kPanelWidth, kPanelHeight});
        return 0;
    }
    if (req == kUpdatePicture) {
        // The area is in the rotated picture's coordinates, so it is clipped there first and then
        // turned into panel coordinates. updatePanel() expects the latter.
        model.updatePanel(rec.mode,
                          rotateRect(rotation, width, height, clipRect(area, width, height)));
        return 0;
    }
    std::vector<uint8_t>& frame = session_->frame;
    frame.resize(kFramebufferBytes);
    // The picture is read from the memory file itself, so what programs wrote through a shared
    // mapping is seen.
    int fd = rawOpen(root.map("/dev/fb0"), O_RDONLY);
    ssize_t got = fd < 0 ? -1 : pread(fd, frame.data(), frame.size(), 0);
    if (fd >= 0) {
        close(fd);
    }
    // Memory made shorter than kFramebufferBytes with --fb-memory cannot supply a full frame and
    // ends here with EIO. With longer memory the first kFramebufferBytes are used.
    if (got != static_cast<ssize_t>(frame.size())) {
        errno = EIO;
        return -1;
    }
    // This changes image memory but not the panel, which shows the picture after a later update.
    // loadFrameArea() clips the area itself.
    model.loadFrameArea(frame.data(), rotation, area);
    return 0;
}

void FramebufferDevice::trace(const EmuRoot& root, uint32_t req, unsigned long arg, long result,
                              int error) {
    char requestText[16];
    char argText[96];
    std::snprintf(requestText, sizeof(requestText), "%04X", static_cast<unsigned>(req));
    bool isPicture = req == kUpdatePicture || req == kSendPicture || req == kUpdateScreen;
    // The record is decoded again from the caller's memory, so even a request refused for its
    // values shows them in the trace.
    if (isPicture && arg != 0) {
        PicRequest rec;
        std::memcpy(&rec, reinterpret_cast<const void*>(arg), sizeof(rec));
        std::snprintf(argText, sizeof(argText),
                      "mode=%u,partial=%u,rotation=%d,x=%d,y=%d,width=%d,height=%d", rec.mode,
                      rec.partial, rec.rotation, rec.x, rec.y, rec.width, rec.height);
    } else if (isPicture || req == kDriverInfo || (req & 0xFFFF) == kFixedScreenInfo) {
        // These arguments are pointers, whose addresses tell nothing about the request.
        std::snprintf(argText, sizeof(argText), "-");
    } else {
        std::snprintf(argText, sizeof(argText), "%04lX", arg & 0xFFFFFFFFul);
    }
    Trace::line(root, name(), requestText, argText, result, error);
}

int FramebufferDevice::init(const EmuRoot& root, Options& options) {
    bool ok = false;
    // Base 0 accepts decimal and 0x forms, so 614400 and 0x96000 mean the same size.
    unsigned long memoryBytes =
        parseNumber(options.take("fb-memory", std::to_string(kFramebufferBytes)), 0, &ok);
    if (!ok || memoryBytes == 0 || memoryBytes > kMaxFramebufferBytes) {
        std::fprintf(stderr, "reader-emu init: --fb-memory takes a size from 1 to %d bytes\n",
                     kMaxFramebufferBytes);
        return -1;
    }
    unsigned long busyPolls = parseNumber(
        options.take("busy-polls", std::to_string(BroadsheetModel::kDefaultBusyPolls)), 10, &ok);
    // Checked as an unsigned long, before the value is narrowed to the state's 8-bit field below.
    if (!ok || busyPolls > kMaxBusyPolls) {
        std::fprintf(stderr, "reader-emu init: --busy-polls takes a number from 0 to %d\n",
                     kMaxBusyPolls);
        return -1;
    }
    std::string fb = root.map("/dev/fb0");
    if (!makeDir(root.dir() + "/dev")) {
        std::fprintf(stderr, "reader-emu init: cannot create %s/dev: %s\n", root.dir().c_str(),
                     std::strerror(errno));
        return -1;
    }
    // fresh is true, so existing framebuffer contents are replaced with 0xFF even when the length
    // already fits.
    uint8_t* memory = mapStateFile(fb, memoryBytes, 0xFF, true, nullptr);
    if (!memory) {
        std::fprintf(stderr, "reader-emu init: cannot create %s: %s\n", fb.c_str(),
                     std::strerror(errno));
        return -1;
    }
    // The mapping was needed just to create the file; its contents stay.
    munmap(memory, memoryBytes);
    // A local session creates the controller files and unmaps them on return, so init() does not
    // attach this process.
    Session session;
    if (!session.map(root, true) || !writeTextFile(root.state("power"), "on\n")) {
        std::fprintf(stderr, "reader-emu init: cannot create the controller state in %s/.emu: %s\n",
                     root.dir().c_str(), std::strerror(errno));
        return -1;
    }
    // Set after map(), whose reset() has just put the default there.
    session.state->busyPolls = static_cast<uint8_t>(busyPolls);
    // Drops a session attached earlier, so the next open builds a model without old busy counts or
    // fault settings.
    session_.reset();
    return 0;
}

}  // namespace emu
