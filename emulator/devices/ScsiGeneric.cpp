#include "ScsiGeneric.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <scsi/sg.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "ClockRate.h"
#include "HostClock.h"
#include "LUMUSBProtocol.h"
#include "PortScsi.h"
#include "Trace.h"
#include "UsbPort.h"

namespace emu {
namespace {

constexpr uint32_t kSgGetVersionNum = 0x2282;
constexpr uint32_t kSgIo = 0x2285;
constexpr int kSgVersion = 30536;
constexpr int kDefaultTimeoutMs = 60000;  // the sg driver's default when the request gives 0
constexpr unsigned kMaxTransfer = 1u << 17;

using lumusb::kCbwSignature;
using lumusb::kCbwSize;

// Host and driver codes of the SCSI mid-layer.
constexpr unsigned short kDidNoConnect = 0x01;
constexpr unsigned short kDidTimeOut = 0x03;
constexpr unsigned short kDriverSense = 0x08;
constexpr unsigned char kCheckCondition = 0x02;  // SAM status; sg's masked_status is it >> 1
constexpr size_t kScsiSenseBufferSize = 96;      // what sg keeps of a command's sense

// The sense usb-storage makes up for a device that babbled (sent more than the transfer length)
// and then reported success: ILLEGAL REQUEST, INVALID FIELD IN CDB.
constexpr portscsi::Sense kBabbleSense = {0x05, 0x24, 0x00};
// usb-storage's REQUEST SENSE after a failed command (auto-sense): 18 bytes asked.
constexpr uint8_t kAutoSense[6] = {portscsi::kRequestSense, 0, 0, 0, portscsi::kFixedSenseSize, 0};

// One descriptor's connection to the reader's port.
struct Link {
    int socket = -1;
    uint32_t tag = 0;
};

std::mutex linksLock;
std::map<int, Link>& links() {
    static std::map<int, Link>* table = new std::map<int, Link>;
    return *table;
}

long long nowMs() {
    return hostMonotonicMs();
}

// The host's milliseconds in which the program's clock counts ms (core/ClockRate.h).
long long hostSpanMs(long long ms, long rate) {
    return (ms + rate - 1) / rate;
}

int msLeft(long long deadline) {
    long long left = deadline - nowMs();
    return left > 0 ? static_cast<int>(left) : 0;
}

void pauseMs(int ms) {
    hostPauseMs(ms);
}

// Connects to the port socket, waiting until the deadline for the service to open its port.
int connectPort(const EmuRoot& root, long long deadline) {
    const std::string path = root.state("usbpd.sock");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    for (;;) {
        int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return -1;
        }
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            return fd;
        }
        const int error = errno;
        ::close(fd);
        const bool notYet = error == ENOENT || error == ECONNREFUSED || error == EAGAIN;
        if (!notYet || msLeft(deadline) == 0) {
            return -1;
        }
        pauseMs(std::min(10, msLeft(deadline)));
    }
}

void putLe32(unsigned char* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

bool sendMessage(int socket, const void* data, size_t length) {
    ssize_t sent;
    do {
        sent = ::send(socket, data, length, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(length);
}

enum class Received { Data, TimedOut, Gone };

// Waits until the deadline for one message; count is its full length (MSG_TRUNC).
Received receiveMessage(int socket, void* data, size_t capacity, long long deadline,
                        size_t& count) {
    for (;;) {
        pollfd waiter{socket, POLLIN, 0};
        int ready = hostPoll(&waiter, 1, msLeft(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready == 0) {
            return Received::TimedOut;
        }
        if (ready < 0) {
            return Received::Gone;
        }
        ssize_t got = ::recv(socket, data, capacity, MSG_TRUNC);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 || (got == 0 && (waiter.revents & (POLLHUP | POLLERR)) != 0)) {
            return Received::Gone;
        }
        count = static_cast<size_t>(got);
        return Received::Data;
    }
}

// Checks the header as the sg driver does; 0 or an errno value.
int validate(const sg_io_hdr_t& io) {
    if (io.interface_id != 'S') {
        return ENOSYS;
    }
    if (io.cmdp == nullptr || io.cmd_len < 6 || io.cmd_len > 16) {
        return EMSGSIZE;
    }
    const int direction = io.dxfer_direction;
    if (direction != SG_DXFER_NONE && direction != SG_DXFER_TO_DEV &&
        direction != SG_DXFER_FROM_DEV && direction != SG_DXFER_TO_FROM_DEV) {
        return EINVAL;
    }
    if (io.iovec_count != 0 || io.dxfer_len > kMaxTransfer) {
        return EINVAL;
    }
    if (direction != SG_DXFER_NONE && io.dxfer_len > 0 && io.dxferp == nullptr) {
        return EFAULT;
    }
    return 0;
}

// The kernel's command filter (scsi_cmd_allowed): without CAP_SYS_RAWIO a caller may send only
// these read-safe operation codes, and these write-safe ones on a node opened for writing.
constexpr unsigned char kReadSafe[] = {
    0x00, 0x03, 0x08, 0x12, 0x1A, 0x1B, 0x1C, 0x23, 0x25, 0x28, 0x2B, 0x2F, 0x37, 0x3C, 0x3E,
    0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x4A, 0x4B, 0x4D, 0x4E, 0x51, 0x52, 0x5A, 0x5C,
    0x88, 0x8F, 0x9E, 0xA0, 0xA3, 0xA4, 0xA8, 0xAC, 0xAD, 0xB9, 0xBA, 0xBC, 0xBE};
constexpr unsigned char kWriteSafe[] = {0x04, 0x0A, 0x15, 0x19, 0x1E, 0x2A, 0x2E, 0x35, 0x3F, 0x41,
                                        0x4C, 0x53, 0x54, 0x55, 0x58, 0x5B, 0x5D, 0x7F, 0x8A, 0x93,
                                        0xA1, 0xA2, 0xA6, 0xA7, 0xAA, 0xAE, 0xB6, 0xBB, 0xBF, 0xEA};

bool listed(const unsigned char* codes, size_t count, unsigned char code) {
    return std::find(codes, codes + count, code) != codes + count;
}

bool hasRawIo() {
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    return ::syscall(SYS_capget, &header, data) == 0 &&
           (data[CAP_SYS_RAWIO / 32].effective & (1U << (CAP_SYS_RAWIO % 32))) != 0;
}

bool commandAllowed(int fd, unsigned char code) {
    if (listed(kReadSafe, sizeof kReadSafe, code)) {
        return true;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    const bool forWrite = flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
    return (forWrite && listed(kWriteSafe, sizeof kWriteSafe, code)) || hasRawIo();
}

struct Transaction {
    bool dataIn = false;
    unsigned length = 0;  // bytes of the data stage
    unsigned moved = 0;   // bytes that went through it
    unsigned short hostStatus = 0;
    bool checkCondition = false;
    std::vector<uint8_t> sense;  // what usb-storage got for a CHECK CONDITION
};

// A standard command, answered by the reader's port driver (PortScsi.h) without the service. A
// refused one fails with CHECK CONDITION, and usb-storage fetches its sense at once, so the
// driver holds none between requests.
void answerStandard(const sg_io_hdr_t& io, Transaction& t) {
    portscsi::Sense pending = portscsi::kNoSense;
    const portscsi::Answer answer = portscsi::answer(io.cmdp, pending);
    if (!answer.good) {
        t.checkCondition = true;
        t.sense = portscsi::answer(kAutoSense, pending).data;
        return;
    }
    if (t.dataIn) {
        t.moved = static_cast<unsigned>(std::min<size_t>(answer.data.size(), t.length));
    }
    if (t.moved > 0) {
        std::memcpy(io.dxferp, answer.data.data(), t.moved);
    }
}

void buildCbw(const sg_io_hdr_t& io, const Transaction& t, uint32_t tag, unsigned char* cbw) {
    std::memset(cbw, 0, kCbwSize);
    putLe32(cbw, kCbwSignature);
    putLe32(cbw + 4, tag);
    putLe32(cbw + 8, t.length);
    cbw[lumusb::kCbwFlagsOffset] = t.dataIn ? lumusb::kCbwDataInFlag : 0;
    cbw[lumusb::kCbwCommandBlockLengthOffset] = io.cmd_len;
    std::memcpy(cbw + lumusb::kCbwCommandBlockOffset, io.cmdp, io.cmd_len);
}

// Runs the transaction on the link; false when the link must be dropped.
bool transfer(const EmuRoot& root, Link& link, const sg_io_hdr_t& io, Transaction& t,
              long long deadline) {
    if (link.socket < 0) {
        link.socket = connectPort(root, deadline);
    }
    if (link.socket < 0) {
        t.hostStatus = kDidNoConnect;
        return false;
    }
    unsigned char cbw[kCbwSize];
    buildCbw(io, t, ++link.tag, cbw);
    if (!sendMessage(link.socket, cbw, sizeof cbw)) {
        t.hostStatus = kDidNoConnect;
        return false;
    }
    if (t.length == 0) {
        return true;
    }
    if (!t.dataIn) {
        if (!sendMessage(link.socket, io.dxferp, t.length)) {
            t.hostStatus = kDidNoConnect;
            return false;
        }
        t.moved = t.length;
        return true;
    }
    size_t count = 0;
    switch (receiveMessage(link.socket, io.dxferp, t.length, deadline, count)) {
        case Received::TimedOut:
            // As the kernel: the data stage is cancelled (resid: what did not come), driver_status
            // stays 0, and the device's port is reset, which ends the command there.
            t.hostStatus = kDidTimeOut;
            sendMessage(link.socket, UsbPort::kResetMessage, sizeof UsbPort::kResetMessage);
            return false;
        case Received::Gone:
            t.hostStatus = kDidNoConnect;
            return false;
        case Received::Data:
            break;
    }
    if (count > t.length) {
        t.moved = t.length;
        t.checkCondition = true;
        t.sense = portscsi::fixedSense(kBabbleSense);
        return true;
    }
    t.moved = static_cast<unsigned>(count);
    return true;
}

void traceRequest(const EmuRoot& root, const sg_io_hdr_t& io, const Transaction& t) {
    const unsigned char* cdb = io.cmdp;
    const char* direction = t.dataIn ? "in" : "out";
    char what[64];
    if (cdb[0] == lumusb::kVendorOperation) {
        std::snprintf(what, sizeof what, "%02X/%u/%s/%u", cdb[lumusb::kCdbSubCommand],
                      cdb[lumusb::kCdbPhase], direction, t.length);
    } else {
        std::snprintf(what, sizeof what, "%02X/%s/%u", cdb[0], direction, t.length);
    }
    const bool good = t.hostStatus == 0 && !t.checkCondition;
    Trace::line(root, "sg", "2285", what, good ? static_cast<long>(t.moved) : -1L);
}

// As sg reports a command's sense: into the caller's buffer (when it gave one) up to mx_sb_len and
// the sense's own length, with DRIVER_SENSE; else nothing and driver_status 0.
void reportSense(sg_io_hdr_t& io, const std::vector<uint8_t>& sense) {
    if (io.mx_sb_len == 0 || io.sbp == nullptr || sense.size() < 8) {
        return;
    }
    const size_t length = std::min({static_cast<size_t>(io.mx_sb_len), kScsiSenseBufferSize,
                                    static_cast<size_t>(8 + sense[7]), sense.size()});
    std::memcpy(io.sbp, sense.data(), length);
    io.sb_len_wr = static_cast<unsigned char>(length);
    io.driver_status = kDriverSense;
}

void serveSgIo(const EmuRoot& root, int fd, sg_io_hdr_t& io) {
    const long long started = nowMs();
    Transaction t;
    t.dataIn =
        io.dxfer_direction == SG_DXFER_FROM_DEV || io.dxfer_direction == SG_DXFER_TO_FROM_DEV;
    t.length = io.dxfer_direction == SG_DXFER_NONE ? 0 : io.dxfer_len;
    // The time-out is the program's: on the fast clock it passes that many times sooner.
    const long rate = clockRate(root.dir().c_str());
    const long long timeout = io.timeout == 0 ? kDefaultTimeoutMs : io.timeout;
    if (io.cmdp[0] != lumusb::kVendorOperation) {
        answerStandard(io, t);
    } else {
        std::lock_guard<std::mutex> hold(linksLock);
        Link& link = links()[fd];
        if (!transfer(root, link, io, t, started + hostSpanMs(timeout, rate)) && link.socket >= 0) {
            ::close(link.socket);
            link.socket = -1;
        }
    }
    io.status = t.checkCondition ? kCheckCondition : 0;
    io.masked_status = static_cast<unsigned char>(io.status >> 1);
    io.msg_status = 0;
    io.sb_len_wr = 0;
    io.host_status = t.hostStatus;
    io.driver_status = 0;  // a 6.1 kernel sets no other driver byte, DRIVER_TIMEOUT neither
    io.resid = static_cast<int>(t.length - t.moved);
    io.duration = static_cast<unsigned>((nowMs() - started) * rate);
    if (t.checkCondition) {
        reportSense(io, t.sense);
    }
    io.info = io.masked_status != 0 || io.host_status != 0 || io.driver_status != 0 ? SG_INFO_CHECK
                                                                                    : SG_INFO_OK;
    if (Trace::enabled("sg")) {
        traceRequest(root, io, t);
    }
}

bool allDigits(const char* text) {
    if (*text == '\0') {
        return false;
    }
    for (; *text != '\0'; ++text) {
        if (std::isdigit(static_cast<unsigned char>(*text)) == 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool ScsiGeneric::serves(const std::string& readerPath) const {
    return readerPath.compare(0, 7, "/dev/sg") == 0 && allDigits(readerPath.c_str() + 7);
}

int ScsiGeneric::open(const EmuRoot& root, const std::string& readerPath, int flags, mode_t mode) {
    // A character node: opening never creates or truncates it.
    const int fd = DeviceModel::open(root, readerPath, flags & ~(O_CREAT | O_TRUNC | O_EXCL), mode);
    if (fd < 0) {
        return fd;
    }
    // As the sg driver: an O_EXCL opener has the node alone, and while it does every other
    // open fails with EBUSY (O_NONBLOCK) or waits.
    const int lock =
        ((flags & O_EXCL) != 0 ? LOCK_EX : LOCK_SH) | ((flags & O_NONBLOCK) != 0 ? LOCK_NB : 0);
    if (::flock(fd, lock) != 0) {
        ::close(fd);
        errno = EBUSY;
        return -1;
    }
    return fd;
}

int ScsiGeneric::ioctl(const EmuRoot& root, int fd, uint32_t request, unsigned long arg) {
    void* target = reinterpret_cast<void*>(arg);
    if (request == kSgGetVersionNum || request == kSgIo) {
        if (target == nullptr) {
            errno = EFAULT;
            return -1;
        }
    }
    if (request == kSgGetVersionNum) {
        *static_cast<int*>(target) = kSgVersion;
        return 0;
    }
    if (request != kSgIo) {
        errno = ENOTTY;
        return -1;
    }
    sg_io_hdr_t& io = *static_cast<sg_io_hdr_t*>(target);
    const int invalid = validate(io);
    if (invalid != 0) {
        errno = invalid;
        return -1;
    }
    if (!commandAllowed(fd, io.cmdp[0])) {
        errno = EPERM;
        return -1;
    }
    const int saved = errno;
    serveSgIo(root, fd, io);
    errno = saved;
    return 0;
}

void ScsiGeneric::closed(int fd) {
    std::lock_guard<std::mutex> hold(linksLock);
    auto it = links().find(fd);
    if (it == links().end()) {
        return;
    }
    if (it->second.socket >= 0) {
        ::close(it->second.socket);
    }
    links().erase(it);
}

int ScsiGeneric::init(const EmuRoot& root, Options& options) {
    (void)options;
    const std::string dev = root.map("/dev");
    if (::mkdir(dev.c_str(), 0755) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "reader-emu: cannot create %s: %s\n", dev.c_str(),
                     std::strerror(errno));
        return -1;
    }
    const std::string node = root.map("/dev/sg0");
    int fd = ::open(node.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::fprintf(stderr, "reader-emu: cannot create %s: %s\n", node.c_str(),
                     std::strerror(errno));
        return -1;
    }
    ::close(fd);
    return 0;
}

DeviceModel* scsiGenericDevice() {
    static ScsiGeneric device;
    return &device;
}

}  // namespace emu
