#include "UsbPort.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <sys/ioctl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "HostClock.h"
#include "LUMUSBProtocol.h"
#include "Trace.h"

namespace emu {
namespace {

constexpr size_t kMaxTransfer = 1 << 17;
// Hosts that may wait to connect while others are attached.
constexpr int kListenBacklog = 16;
// How long a command whose host has gone may still take before the next host's command goes in
// (the kernel's command time-out: then it resets the device and goes on).
constexpr long long kOrphanCommandMs = 30000;

struct Relay {
    int listener;
    int device;  // the emulator's end of the program's socket pair
    std::string path;
    EmuRoot root;
};

// The relay of this process and whether it is moving a message, so that what the program wrote
// just before it exits still reaches the host.
std::atomic<Relay*> activeRelay{nullptr};
std::atomic<bool> relayBusy{false};

bool devicePending(int fd) {
    int pending = 0;
    return ::ioctl(fd, FIONREAD, &pending) == 0 && pending > 0;
}

void drainAtExit() {
    Relay* relay = activeRelay.load();
    if (relay == nullptr) {
        return;
    }
    for (int i = 0; i < 2000 && (relayBusy.load() || devicePending(relay->device)); ++i) {
        hostPauseMs(1);
    }
}

int listenOn(const std::string& path) {
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    ::unlink(path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, kListenBacklog) != 0) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

uint32_t le32(const char* bytes) {
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[3])) << 24;
}

void trace(const Relay& relay, const char* way, ssize_t length, ssize_t sent) {
    if (Trace::enabled("usbpd")) {
        Trace::line(relay.root, "usbpd", way, std::to_string(length).c_str(), sent);
    }
}

// One message: a zero-length one is a transfer of its own, as on the USB port; it is told from
// the end of the peer by the hang-up that poll reports with the end (revents). -1: the peer
// has ended.
ssize_t receive(int from, short revents, std::vector<char>& buffer) {
    ssize_t n = ::recv(from, buffer.data(), buffer.size(), 0);
    if (n < 0 || (n == 0 && (revents & (POLLHUP | POLLERR)) != 0)) {
        return -1;
    }
    return n;
}

bool isReset(const char* data, ssize_t length) {
    return static_cast<size_t>(length) == sizeof UsbPort::kResetMessage &&
           std::memcmp(data, UsbPort::kResetMessage, sizeof UsbPort::kResetMessage) == 0;
}

// The hosts attached to the port and the command in progress. As usb-storage does for the
// openers of one device, a command (its wrapper, its data-out message or its data-in reply)
// runs to its end before the next host's command goes to the device, and the device's reply
// goes to the host whose command it answers: dropped when that host has gone.
class PortHosts {
  public:
    explicit PortHosts(Relay& relay) : relay_(relay) {}
    ~PortHosts() {
        for (int host : hosts_) {
            ::close(host);
        }
    }

    // The descriptors to wait on: the device, the listener and the hosts that may send now.
    std::vector<pollfd> waitSet() const {
        std::vector<pollfd> fds = {{relay_.device, POLLIN, 0}, {relay_.listener, POLLIN, 0}};
        for (int host : hosts_) {
            if (stage_ == Idle || host == owner_) {
                fds.push_back({host, POLLIN, 0});
            }
        }
        return fds;
    }

    // How long poll may wait: until an orphaned command times out, or for ever.
    int waitMs() const {
        if (stage_ == Idle || owner_ >= 0) {
            return -1;
        }
        const long long left = orphanDeadline_ - hostMonotonicMs();
        return left > 0 ? static_cast<int>(left) : 0;
    }

    void timeOutOrphan() {
        if (stage_ != Idle && owner_ < 0 && hostMonotonicMs() >= orphanDeadline_) {
            stage_ = Idle;
        }
    }

    void accept() {
        int host = ::accept4(relay_.listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (host >= 0) {
            hosts_.push_back(host);
        }
    }

    // A message of the device: the reply to the command in progress, or (no command waits
    // for one) for the host that spoke last.
    void fromDevice(const char* data, ssize_t length) {
        int to = stage_ == Reply ? owner_ : last_;
        if (stage_ == Reply) {
            stage_ = Idle;
            owner_ = -1;
        }
        ssize_t sent = -1;
        if (to >= 0) {
            sent = ::send(to, data, static_cast<size_t>(length), MSG_NOSIGNAL);
        }
        trace(relay_, "to-host", length, sent);
    }

    // A message of the host, passed to the device; the wrapper tells what the command's data
    // stage is.
    void fromHost(int host, const char* data, ssize_t length) {
        last_ = host;
        const bool payloadDue = stage_ == DataOut && host == owner_;
        if (!payloadDue && isReset(data, length)) {
            stage_ = Idle;
            owner_ = -1;
            trace(relay_, "reset", length, 0);
            return;
        }
        const ssize_t sent = ::send(relay_.device, data, static_cast<size_t>(length), MSG_NOSIGNAL);
        trace(relay_, "to-device", length, sent);
        if (stage_ == DataOut && host == owner_) {
            stage_ = Idle;  // the command's data-out message
            owner_ = -1;
            return;
        }
        stage_ = Idle;
        owner_ = -1;
        if (static_cast<size_t>(length) == lumusb::kCbwSize &&
            le32(data) == lumusb::kCbwSignature &&
            le32(data + lumusb::kCbwTransferLengthOffset) > 0) {
            const bool in =
                (static_cast<uint8_t>(data[lumusb::kCbwFlagsOffset]) & lumusb::kCbwDataInFlag) != 0;
            stage_ = in ? Reply : DataOut;
            owner_ = host;
        }
    }

    // The host has gone: a reply to its command is dropped when it comes.
    void hungUp(int host) {
        ::close(host);
        hosts_.erase(std::find(hosts_.begin(), hosts_.end(), host));
        if (last_ == host) {
            last_ = -1;
        }
        if (owner_ != host) {
            return;
        }
        owner_ = -1;
        if (stage_ == DataOut) {
            stage_ = Idle;
        } else {
            orphanDeadline_ = hostMonotonicMs() + kOrphanCommandMs;
        }
    }

  private:
    Relay& relay_;
    std::vector<int> hosts_;
    enum { Idle, DataOut, Reply } stage_ = Idle;
    int owner_ = -1;  // the host whose command is in progress; -1 when it has gone
    int last_ = -1;   // the host that sent the last message
    long long orphanDeadline_ = 0;
};

void* relayLoop(void* arg) {
    Relay* relay = static_cast<Relay*>(arg);
    std::vector<char> buffer(kMaxTransfer);
    {
        PortHosts hosts(*relay);
        for (;;) {
            std::vector<pollfd> fds = hosts.waitSet();
            const int ready = hostPoll(fds.data(), fds.size(), hosts.waitMs());
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready < 0) {
                break;
            }
            hosts.timeOutOrphan();
            relayBusy = true;
            if (fds[0].revents != 0) {
                const ssize_t n = receive(relay->device, fds[0].revents, buffer);
                if (n < 0) {
                    relayBusy = false;
                    break;  // the program closed its port
                }
                hosts.fromDevice(buffer.data(), n);
            }
            relayBusy = false;
            if (fds[1].revents != 0) {
                hosts.accept();
            }
            // One host message per round: the first may start a command that holds the others.
            for (size_t i = 2; i < fds.size(); ++i) {
                if (fds[i].revents == 0) {
                    continue;
                }
                const ssize_t n = receive(fds[i].fd, fds[i].revents, buffer);
                if (n < 0) {
                    hosts.hungUp(fds[i].fd);
                } else {
                    hosts.fromHost(fds[i].fd, buffer.data(), n);
                }
                break;
            }
        }
    }
    activeRelay = nullptr;
    ::close(relay->listener);
    ::close(relay->device);
    ::unlink(relay->path.c_str());
    delete relay;
    return nullptr;
}

}  // namespace

int UsbPort::open(const EmuRoot& root, const std::string& readerPath, int flags, mode_t mode) {
    (void)readerPath;
    (void)flags;
    (void)mode;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair) != 0) {
        return -1;
    }
    ::fcntl(pair[1], F_SETFD, FD_CLOEXEC);
    std::string path = socketPath(root);
    int listener = listenOn(path);
    if (listener < 0) {
        int saved = errno;
        ::close(pair[0]);
        ::close(pair[1]);
        errno = saved;
        return -1;
    }
    Relay* relay = new Relay{listener, pair[1], path, root};
    pthread_t thread;
    if (pthread_create(&thread, nullptr, relayLoop, relay) != 0) {
        ::close(listener);
        ::close(pair[0]);
        ::close(pair[1]);
        delete relay;
        errno = EAGAIN;
        return -1;
    }
    pthread_detach(thread);
    static bool drainRegistered = std::atexit(drainAtExit) == 0;
    (void)drainRegistered;
    activeRelay = relay;
    return pair[0];
}

DeviceModel* usbPortDevice() {
    static UsbPort device;
    return &device;
}

}  // namespace emu
