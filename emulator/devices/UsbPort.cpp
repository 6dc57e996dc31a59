#include "UsbPort.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <sys/ioctl.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "HostClock.h"
#include "Trace.h"

namespace emu {
namespace {

constexpr size_t kMaxTransfer = 1 << 17;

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
        ::listen(fd, 4) != 0) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

// Moves one message from one socket to another (to = -1 drops it). False when from has ended.
// A zero-length message is a transfer of its own, as on the USB port; it is told from the end
// of the peer by the hang-up that poll reports with the end (revents).
bool forward(int from, short revents, int to, std::vector<char>& buffer, const Relay& relay,
             const char* way) {
    ssize_t n = ::recv(from, buffer.data(), buffer.size(), 0);
    if (n < 0 || (n == 0 && (revents & (POLLHUP | POLLERR)) != 0)) {
        return false;
    }
    ssize_t sent = -1;
    if (to >= 0) {
        sent = ::send(to, buffer.data(), static_cast<size_t>(n), MSG_NOSIGNAL);
    }
    if (Trace::enabled("usbpd")) {
        Trace::line(relay.root, "usbpd", way, std::to_string(n).c_str(), sent);
    }
    return true;
}

void* relayLoop(void* arg) {
    Relay* relay = static_cast<Relay*>(arg);
    std::vector<char> buffer(kMaxTransfer);
    int host = -1;
    for (;;) {
        pollfd fds[2] = {{relay->device, POLLIN, 0},
                         {host >= 0 ? host : relay->listener, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        relayBusy = true;
        if (fds[0].revents != 0 &&
            !forward(relay->device, fds[0].revents, host, buffer, *relay, "to-host")) {
            relayBusy = false;
            break;  // the program closed its port
        }
        relayBusy = false;
        if (fds[1].revents == 0) {
            continue;
        }
        if (host < 0) {
            host = ::accept4(relay->listener, nullptr, nullptr, SOCK_CLOEXEC);
        } else if (!forward(host, fds[1].revents, relay->device, buffer, *relay, "to-device")) {
            ::close(host);
            host = -1;
        }
    }
    if (host >= 0) {
        ::close(host);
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
