// A stand-in for the reader's USB device-port driver, for the kernel witness's guest: it serves
// the Bulk-Only transport on a FunctionFS gadget (usb_f_fs, bound to dummy_hcd's UDC) and hands
// each vendor command (operation code 0x20) to usbfactory through the character device
// /dev/usbpd, made with CUSE (its protocol spoken on /dev/cuse directly):
//   - each Command Block Wrapper is the start of one read; a data-out payload is the next read;
//   - one write after a data-in wrapper is its data-in stage (what is written past the transfer
//     length is dropped, a write while no data-in wrapper waits is dropped);
//   - select/poll: readable while a wrapper or payload waits, always writable;
//   - the Command Status Wrapper is sent here: status 0, residue = transfer length - bytes moved;
//   - a port reset (the function disabled) or a Bulk-Only reset drops a data-in stage that waits
//     for the service, without a status.
// The commands that usb-storage sends itself (INQUIRY, TEST UNIT READY, REQUEST SENSE, READ
// CAPACITY, MODE SENSE, PREVENT ALLOW MEDIUM REMOVAL) are answered here, as PortScsi.h says, the
// emulator's answers too; others fail with ILLEGAL REQUEST (5/20/00).
//   usbpd_standin FFS_DIR   (FFS_DIR: where the function's functionfs is mounted)
// Prints "standin: ready" once the descriptors are written and /dev/usbpd is up, and "standin:
// CODE/LENGTH" for each wrapper before the first vendor command (what the host sent first).
#include <endian.h>
#include <fcntl.h>
#include <linux/fuse.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LUMUSBProtocol.h"
#include "PortScsi.h"

namespace {

using lumusb::kCbwSignature;
using lumusb::kCbwSize;
constexpr size_t kCswSize = 13;
constexpr uint32_t kCswSignature = 0x53425355;
constexpr uint8_t kStatusGood = 0;
constexpr uint8_t kStatusFailed = 1;

// Bulk-Only class requests.
constexpr uint8_t kGetMaxLun = 0xFE;
constexpr uint8_t kBulkOnlyReset = 0xFF;

// The smallest bulk packet (full speed): a data stage cut short on a multiple of it is ended with
// a stall, as no zero-length packet is sent.
constexpr size_t kSmallestPacket = 64;
constexpr size_t kMaxTransfer = 1u << 17;
constexpr uint32_t kCuseMaxIo = 1u << 16;

void putLe32(uint8_t* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

uint32_t getLe32(const uint8_t* in) {
    return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
           static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

// What passes between the USB side and usbfactory's descriptor.
struct Port {
    std::mutex lock;
    std::condition_variable changed;
    int cuse = -1;
    std::deque<std::vector<uint8_t>> forService;  // wrappers and payloads, one per read
    bool readWaits = false;  // a read of the service waits for data (its request's id)
    uint64_t readUnique = 0;
    uint32_t readSize = 0;
    bool pollArmed = false;  // the kernel wants to be told when data comes
    uint64_t pollHandle = 0;
    bool replyWanted = false;  // a data-in wrapper waits for the service's write
    std::vector<uint8_t> reply;
    bool replied = false;
    unsigned resets = 0;  // Bulk-Only resets and disables: a waiting data-in stage is abandoned
};

Port port;

void cuseReply(uint64_t unique, int error, const void* body, size_t length) {
    std::vector<uint8_t> out(sizeof(fuse_out_header) + length);
    fuse_out_header header{};
    header.len = static_cast<uint32_t>(out.size());
    header.error = -error;
    header.unique = unique;
    std::memcpy(out.data(), &header, sizeof header);
    if (length > 0) {
        std::memcpy(out.data() + sizeof header, body, length);
    }
    if (::write(port.cuse, out.data(), out.size()) < 0 && errno != ENOENT) {
        std::perror("standin: /dev/cuse reply");
    }
}

// With port.lock held: the oldest message answers the waiting read; a poller is woken.
void serveLocked() {
    if (port.readWaits && !port.forService.empty()) {
        const std::vector<uint8_t>& message = port.forService.front();
        cuseReply(port.readUnique, 0, message.data(),
                  std::min<size_t>(message.size(), port.readSize));
        port.forService.pop_front();
        port.readWaits = false;
    }
    if (port.pollArmed && !port.forService.empty()) {
        fuse_out_header header{};
        fuse_notify_poll_wakeup_out wakeup{};
        header.len = sizeof header + sizeof wakeup;
        header.error = FUSE_NOTIFY_POLL;
        wakeup.kh = port.pollHandle;
        uint8_t out[sizeof header + sizeof wakeup];
        std::memcpy(out, &header, sizeof header);
        std::memcpy(out + sizeof header, &wakeup, sizeof wakeup);
        if (::write(port.cuse, out, sizeof out) < 0) {
            std::perror("standin: poll wake-up");
        }
        port.pollArmed = false;
    }
}

void forService(std::vector<uint8_t> message) {
    std::lock_guard<std::mutex> hold(port.lock);
    port.forService.push_back(std::move(message));
    serveLocked();
}

void cuseInit(uint64_t unique) {
    struct {
        cuse_init_out out;
        char info[16];
    } __attribute__((packed)) reply{};
    reply.out.major = FUSE_KERNEL_VERSION;
    reply.out.minor = FUSE_KERNEL_MINOR_VERSION;
    reply.out.max_read = kCuseMaxIo;
    reply.out.max_write = kCuseMaxIo;
    std::memcpy(reply.info, "DEVNAME=usbpd", 14);
    cuseReply(unique, 0, &reply, sizeof reply.out + 14);
}

void cuseRead(const fuse_in_header& header, const fuse_read_in& in) {
    std::lock_guard<std::mutex> hold(port.lock);
    if (port.forService.empty() && (in.flags & O_NONBLOCK) != 0) {
        cuseReply(header.unique, EAGAIN, nullptr, 0);
        return;
    }
    port.readWaits = true;
    port.readUnique = header.unique;
    port.readSize = in.size;
    serveLocked();
}

void cuseWrite(const fuse_in_header& header, const fuse_write_in& in, const uint8_t* data) {
    {
        std::lock_guard<std::mutex> hold(port.lock);
        if (port.replyWanted && !port.replied) {
            port.reply.assign(data, data + in.size);
            port.replied = true;
            port.changed.notify_all();
        }
    }
    fuse_write_out out{};
    out.size = in.size;
    cuseReply(header.unique, 0, &out, sizeof out);
}

void cusePoll(const fuse_in_header& header, const fuse_poll_in& in) {
    fuse_poll_out out{};
    std::lock_guard<std::mutex> hold(port.lock);
    out.revents = POLLOUT | POLLWRNORM;
    if (!port.forService.empty()) {
        out.revents |= POLLIN | POLLRDNORM;
    } else if ((in.flags & FUSE_POLL_SCHEDULE_NOTIFY) != 0) {
        port.pollArmed = true;
        port.pollHandle = in.kh;
    }
    cuseReply(header.unique, 0, &out, sizeof out);
}

void cuseInterrupt(const fuse_interrupt_in& in) {
    std::lock_guard<std::mutex> hold(port.lock);
    if (port.readWaits && port.readUnique == in.unique) {
        cuseReply(in.unique, EINTR, nullptr, 0);
        port.readWaits = false;
    }
}

// The character device's side: the kernel's requests on /dev/cuse, one at a time.
void serveCuse() {
    std::vector<uint8_t> buffer(sizeof(fuse_in_header) + sizeof(fuse_write_in) + kCuseMaxIo + 4096);
    for (;;) {
        const ssize_t got = ::read(port.cuse, buffer.data(), buffer.size());
        if (got < 0 && (errno == EINTR || errno == ENOENT)) {
            continue;
        }
        if (got < static_cast<ssize_t>(sizeof(fuse_in_header))) {
            std::perror("standin: /dev/cuse");
            return;
        }
        fuse_in_header header;
        std::memcpy(&header, buffer.data(), sizeof header);
        const uint8_t* body = buffer.data() + sizeof header;
        switch (header.opcode) {
            case CUSE_INIT:
                cuseInit(header.unique);
                break;
            case FUSE_OPEN: {
                fuse_open_out out{};
                out.open_flags = FOPEN_DIRECT_IO | FOPEN_NONSEEKABLE;
                cuseReply(header.unique, 0, &out, sizeof out);
                break;
            }
            case FUSE_READ: {
                fuse_read_in in;
                std::memcpy(&in, body, sizeof in);
                cuseRead(header, in);
                break;
            }
            case FUSE_WRITE: {
                fuse_write_in in;
                std::memcpy(&in, body, sizeof in);
                cuseWrite(header, in, body + sizeof in);
                break;
            }
            case FUSE_POLL: {
                fuse_poll_in in;
                std::memcpy(&in, body, sizeof in);
                cusePoll(header, in);
                break;
            }
            case FUSE_INTERRUPT: {
                fuse_interrupt_in in;
                std::memcpy(&in, body, sizeof in);
                cuseInterrupt(in);
                break;
            }
            case FUSE_RELEASE:
            case FUSE_FLUSH:
            case FUSE_FSYNC:
                cuseReply(header.unique, 0, nullptr, 0);
                break;
            case FUSE_IOCTL:
                cuseReply(header.unique, ENOTTY, nullptr, 0);
                break;
            default:
                cuseReply(header.unique, ENOSYS, nullptr, 0);
                break;
        }
    }
}

// The gadget's interface: vendor class 8 (mass storage), SCSI transparent, Bulk-Only, with one
// bulk endpoint each way, at full and high speed.
struct Interface {
    usb_interface_descriptor intf;
    usb_endpoint_descriptor_no_audio in;
    usb_endpoint_descriptor_no_audio out;
} __attribute__((packed));

Interface interfaceAt(uint16_t packet) {
    Interface d{};
    d.intf.bLength = USB_DT_INTERFACE_SIZE;
    d.intf.bDescriptorType = USB_DT_INTERFACE;
    d.intf.bNumEndpoints = 2;
    d.intf.bInterfaceClass = USB_CLASS_MASS_STORAGE;
    d.intf.bInterfaceSubClass = 0x06;  // SCSI transparent command set
    d.intf.bInterfaceProtocol = 0x50;  // Bulk-Only
    d.intf.iInterface = 1;
    for (usb_endpoint_descriptor_no_audio* ep : {&d.in, &d.out}) {
        ep->bLength = USB_DT_ENDPOINT_SIZE;
        ep->bDescriptorType = USB_DT_ENDPOINT;
        ep->bmAttributes = USB_ENDPOINT_XFER_BULK;
        ep->wMaxPacketSize = htole16(packet);
    }
    d.in.bEndpointAddress = 1 | USB_DIR_IN;
    d.out.bEndpointAddress = 2 | USB_DIR_OUT;
    return d;
}

bool writeDescriptors(int ep0) {
    struct {
        usb_functionfs_descs_head_v2 head;
        uint32_t fsCount;
        uint32_t hsCount;
        Interface fs;
        Interface hs;
    } __attribute__((packed)) descriptors{};
    descriptors.head.magic = htole32(FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
    descriptors.head.flags = htole32(FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC);
    descriptors.head.length = htole32(sizeof descriptors);
    descriptors.fsCount = htole32(3);
    descriptors.hsCount = htole32(3);
    descriptors.fs = interfaceAt(64);
    descriptors.hs = interfaceAt(512);
    static const char kName[] = "Factory port";
    struct {
        usb_functionfs_strings_head head;
        uint16_t language;
        char name[sizeof kName];
    } __attribute__((packed)) strings{};
    strings.head.magic = htole32(FUNCTIONFS_STRINGS_MAGIC);
    strings.head.length = htole32(sizeof strings);
    strings.head.str_count = htole32(1);
    strings.head.lang_count = htole32(1);
    strings.language = htole16(0x0409);
    std::memcpy(strings.name, kName, sizeof kName);
    return ::write(ep0, &descriptors, sizeof descriptors) == sizeof descriptors &&
           ::write(ep0, &strings, sizeof strings) == sizeof strings;
}

struct Endpoints {
    int in = -1;
    int out = -1;
};

// Ends a data stage early: reading an IN endpoint (or writing an OUT one) halts it.
void halt(int fd, bool in) {
    uint8_t none = 0;
    if (in) {
        (void)!::read(fd, &none, 0);
    } else {
        (void)!::write(fd, &none, 0);
    }
}

// Sends up to length bytes of data as a data-in stage; the bytes moved.
size_t sendIn(const Endpoints& ep, const uint8_t* data, size_t count, size_t length) {
    count = std::min(count, length);
    if (count > 0 && ::write(ep.in, data, count) != static_cast<ssize_t>(count)) {
        return 0;
    }
    if (count < length && count % kSmallestPacket == 0) {
        halt(ep.in, true);
    }
    return count;
}

portscsi::Sense sense = portscsi::kNoSense;

// A command of usb-storage's own; returns the CSW status and sets moved.
uint8_t answerStandard(const Endpoints& ep, const uint8_t* cb, bool dataIn, size_t length,
                       size_t& moved) {
    const portscsi::Answer answer = portscsi::answer(cb, sense);
    if (!answer.good) {
        if (length > 0) {
            halt(dataIn ? ep.in : ep.out, dataIn);
        }
        moved = 0;
        return kStatusFailed;
    }
    moved = dataIn ? sendIn(ep, answer.data.data(), answer.data.size(), length) : 0;
    if (!dataIn && length > 0) {
        halt(ep.out, false);
    }
    return kStatusGood;
}

// A vendor command: the wrapper (and a data-out payload) goes to the service; a data-in stage
// waits for its write, or until the host resets the device (then no status is sent: false).
bool passOn(const Endpoints& ep, const uint8_t* cbw, bool dataIn, size_t length, size_t& moved) {
    moved = 0;
    std::vector<uint8_t> wrapper(cbw, cbw + kCbwSize);
    if (!dataIn || length == 0) {
        forService(std::move(wrapper));
        if (length > 0) {
            std::vector<uint8_t> payload(length);
            const ssize_t got = ::read(ep.out, payload.data(), payload.size());
            if (got > 0) {
                payload.resize(static_cast<size_t>(got));
                moved = payload.size();
                forService(std::move(payload));
            }
        }
        return true;
    }
    std::unique_lock<std::mutex> hold(port.lock);
    const unsigned resets = port.resets;
    port.replyWanted = true;
    port.replied = false;
    port.forService.push_back(std::move(wrapper));
    serveLocked();
    port.changed.wait(hold, [resets] { return port.replied || port.resets != resets; });
    port.replyWanted = false;
    if (!port.replied) {
        return false;
    }
    std::vector<uint8_t> reply = std::move(port.reply);
    hold.unlock();
    moved = sendIn(ep, reply.data(), reply.size(), length);
    return true;
}

// The bulk endpoints: one wrapper, its data stage and its status at a time.
void serveBulk(const std::string& ffs) {
    Endpoints ep;
    ep.in = ::open((ffs + "/ep1").c_str(), O_RDWR);
    ep.out = ::open((ffs + "/ep2").c_str(), O_RDWR);
    if (ep.in < 0 || ep.out < 0) {
        std::perror("standin: endpoints");
        return;
    }
    bool vendorSeen = false;
    uint8_t cbw[512];
    for (;;) {
        const ssize_t got = ::read(ep.out, cbw, sizeof cbw);
        if (got < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));  // disabled or reset
            continue;
        }
        if (got != static_cast<ssize_t>(kCbwSize) || getLe32(cbw) != kCbwSignature) {
            continue;
        }
        const uint32_t tag = getLe32(cbw + 4);
        const size_t length =
            std::min<size_t>(getLe32(cbw + lumusb::kCbwTransferLengthOffset), kMaxTransfer);
        const bool dataIn = (cbw[lumusb::kCbwFlagsOffset] & lumusb::kCbwDataInFlag) != 0;
        const uint8_t* cb = cbw + lumusb::kCbwCommandBlockOffset;
        if (cb[0] == lumusb::kVendorOperation) {
            vendorSeen = true;
        }
        if (!vendorSeen) {
            std::printf("standin: %02X/%zu\n", cb[0], length);
            std::fflush(stdout);
        }
        size_t moved = 0;
        uint8_t status = kStatusGood;
        if (cb[0] != lumusb::kVendorOperation) {
            status = answerStandard(ep, cb, dataIn, length, moved);
        } else if (!passOn(ep, cbw, dataIn, length, moved)) {
            continue;
        }
        uint8_t csw[kCswSize];
        putLe32(csw, kCswSignature);
        putLe32(csw + 4, tag);
        putLe32(csw + 8, static_cast<uint32_t>(length - moved));
        csw[12] = status;
        if (::write(ep.in, csw, sizeof csw) != static_cast<ssize_t>(sizeof csw)) {
            std::perror("standin: status");
        }
    }
}

void abandon() {
    std::lock_guard<std::mutex> hold(port.lock);
    ++port.resets;
    port.changed.notify_all();
}

// Control requests of the function: the Bulk-Only class requests; the rest is stalled.
void serveControl(int ep0, const std::string& ffs) {
    bool bulkStarted = false;
    usb_functionfs_event events[4];
    for (;;) {
        const ssize_t got = ::read(ep0, events, sizeof events);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            std::perror("standin: ep0");
            return;
        }
        for (size_t i = 0; i < static_cast<size_t>(got) / sizeof events[0]; ++i) {
            const usb_functionfs_event& event = events[i];
            if (event.type == FUNCTIONFS_ENABLE) {
                if (!bulkStarted) {
                    bulkStarted = true;
                    std::thread(serveBulk, ffs).detach();
                }
            } else if (event.type == FUNCTIONFS_DISABLE || event.type == FUNCTIONFS_UNBIND) {
                abandon();
            } else if (event.type == FUNCTIONFS_SETUP) {
                const usb_ctrlrequest& setup = event.u.setup;
                uint8_t none = 0;
                if (setup.bRequestType == (USB_DIR_IN | USB_TYPE_CLASS | USB_RECIP_INTERFACE) &&
                    setup.bRequest == kGetMaxLun) {
                    (void)!::write(ep0, &none, 1);  // one LUN: 0
                } else if (setup.bRequestType == (USB_TYPE_CLASS | USB_RECIP_INTERFACE) &&
                           setup.bRequest == kBulkOnlyReset) {
                    abandon();
                    (void)!::read(ep0, &none, 0);
                } else if ((setup.bRequestType & USB_DIR_IN) != 0) {
                    (void)!::read(ep0, &none, 0);  // stall
                } else {
                    (void)!::write(ep0, &none, 0);  // stall
                }
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FFS_DIR\n", argv[0]);
        return 2;
    }
    const std::string ffs = argv[1];
    const int ep0 = ::open((ffs + "/ep0").c_str(), O_RDWR);
    if (ep0 < 0 || !writeDescriptors(ep0)) {
        std::perror("standin: functionfs descriptors");
        return 1;
    }
    port.cuse = ::open("/dev/cuse", O_RDWR);
    if (port.cuse < 0) {
        std::perror("standin: /dev/cuse");
        return 1;
    }
    std::thread(serveCuse).detach();
    for (int i = 0; i < 100 && ::access("/dev/usbpd", F_OK) != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (::access("/dev/usbpd", F_OK) != 0) {
        std::fprintf(stderr, "standin: /dev/usbpd did not appear\n");
        return 1;
    }
    std::printf("standin: ready\n");
    std::fflush(stdout);
    serveControl(ep0, ffs);
    return 1;
}
