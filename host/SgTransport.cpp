#include "SgTransport.h"

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>

namespace factory {
namespace {

constexpr int kSenseSize = 32;
// The oldest SCSI-generic interface that has SG_IO.
constexpr int kMinimumSgVersion = 30000;
constexpr unsigned char kCheckCondition = 0x02;

// "sense key 5h, ASC/ASCQ 24h/00h" of fixed (70h, 71h) or descriptor (72h, 73h) sense data.
std::string senseText(const uint8_t* sense, int length) {
    int key = -1;
    int asc = 0;
    int ascq = 0;
    const int format = length > 0 ? sense[0] & 0x7F : 0;
    if ((format == 0x70 || format == 0x71) && length >= 14) {
        key = sense[2] & 0x0F;
        asc = sense[12];
        ascq = sense[13];
    } else if ((format == 0x72 || format == 0x73) && length >= 4) {
        key = sense[1] & 0x0F;
        asc = sense[2];
        ascq = sense[3];
    }
    if (key < 0) {
        return "no sense data";
    }
    char text[64];
    std::snprintf(text, sizeof text, "sense key %Xh, ASC/ASCQ %02Xh/%02Xh", key, asc, ascq);
    return text;
}

}  // namespace

SgTransport::SgTransport(std::string node, int timeoutMs)
    : node_(std::move(node)), timeoutMs_(timeoutMs) {}

SgTransport::~SgTransport() {
    close();
}

void SgTransport::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

int SgTransport::open() {
    if (fd_ >= 0) {
        return 0;
    }
    if (node_.empty()) {
        return fail(-EINVAL, "no SCSI-generic node given");
    }
    // O_EXCL: the kernel's sg driver lets no other program open the node while this one has
    // it (and waits for none: O_NONBLOCK makes a node in use fail with EBUSY).
    int fd = ::open(node_.c_str(), O_RDWR | O_CLOEXEC | O_EXCL | O_NONBLOCK);
    if (fd < 0 && errno == EBUSY) {
        return fail(-EBUSY, node_ + " is in use by another program (another station?)");
    }
    if (fd < 0) {
        return fail(-errno, node_);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    int version = 0;
    if (::ioctl(fd, SG_GET_VERSION_NUM, &version) < 0 || version < kMinimumSgVersion) {
        ::close(fd);
        return fail(-ENOTTY, node_ + " is no SCSI-generic node");
    }
    fd_ = fd;
    return 0;
}

int SgTransport::run(const Cbw& cbw, int direction, uint8_t* data, size_t length, int* received) {
    int opened = open();
    if (opened < 0) {
        return opened;
    }
    if (length > static_cast<size_t>(INT_MAX)) {
        return fail(-EINVAL, "transfer too long");
    }
    uint8_t sense[kSenseSize] = {};
    sg_io_hdr_t io{};
    io.interface_id = 'S';
    io.dxfer_direction = length == 0 ? SG_DXFER_NONE : direction;
    // The command block sits at wrapper offset 15; its length is the wrapper's own field.
    const uint8_t announced = cbw[lumusb::kCbwCommandBlockLengthOffset];
    io.cmd_len = announced == 0 || announced > 16 ? lumusb::kCommandBlockLength : announced;
    io.cmdp = const_cast<unsigned char*>(&cbw[lumusb::kCbwCommandBlockOffset]);
    io.dxferp = data;
    io.dxfer_len = static_cast<unsigned int>(length);
    io.mx_sb_len = kSenseSize;
    io.sbp = sense;
    io.timeout = static_cast<unsigned int>(timeoutMs_);
    if (::ioctl(fd_, SG_IO, &io) < 0) {
        return fail(-errno, "SG_IO on " + node_);
    }
    if ((io.info & SG_INFO_OK_MASK) != SG_INFO_OK) {
        if (io.host_status != 0 || (io.driver_status & 0x0F) == 0x06 /* DRIVER_TIMEOUT */) {
            return fail(-ETIMEDOUT, "the device did not complete the transfer");
        }
        if (io.status == kCheckCondition) {
            return fail(-EIO,
                        "the device reported CHECK CONDITION, " + senseText(sense, io.sb_len_wr));
        }
        return fail(-EIO, "the device reported SCSI status " + std::to_string(io.status));
    }
    if (received != nullptr) {
        *received = static_cast<int>(length) - io.resid;
    }
    return 0;
}

int SgTransport::sendOut(const Cbw& cbw, const uint8_t* out, size_t outLength) {
    return run(cbw, SG_DXFER_TO_DEV, const_cast<uint8_t*>(out), outLength, nullptr);
}

int SgTransport::receiveIn(const Cbw& cbw, uint8_t* in, size_t capacity) {
    // The kernel announces the data-in length of the command, so ask for exactly that.
    size_t announced = getLe32(&cbw[8]);
    int received = 0;
    int result =
        run(cbw, SG_DXFER_FROM_DEV, in, announced < capacity ? announced : capacity, &received);
    return result < 0 ? result : received;
}

}  // namespace factory
