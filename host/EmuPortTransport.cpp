/*
 * Carries wrappers and payloads over a Unix-domain socket whose message boundaries stand for
 * transfer boundaries. Both transfer methods go through sendMessage, which connects through open
 * if no descriptor is held and otherwise reuses the connection. An error in a transfer leaves that
 * connection open; close drops it, and the next transfer connects again. The claim is a separate
 * descriptor that close does not touch.
 */
#include "EmuPortTransport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace factory {
namespace {

// How long a port that is not ready yet is waited for before the wait is told.
constexpr long long kAnnounceWaitAfterMs = 500;
// A port that is not ready is tried again after 1 ms, then at twice the pause up to 10 ms: a
// service that is just starting is connected to soon after it listens.
constexpr int kFirstRetryMs = 1;
constexpr int kLongestRetryMs = 10;

// Monotonic, so a change of the wall clock cannot stretch or cut a deadline.
long long nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void pauseMs(int ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    // When a signal interrupts it, nanosleep stores the remaining time in ts, so the loop sleeps
    // only the rest.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// The socket is not there yet, or nobody accepts on it yet.
bool portNotReady(int error) {
    return error == ENOENT || error == ECONNREFUSED || error == EAGAIN;
}

}  // namespace

EmuPortTransport::EmuPortTransport(std::string root)
    : EmuPortTransport(std::move(root), Timeouts{}) {}

EmuPortTransport::EmuPortTransport(std::string root, Timeouts timeouts)
    : root_(std::move(root)), timeouts_(timeouts) {}

EmuPortTransport::~EmuPortTransport() {
    close();
    if (claim_ >= 0) {
        ::close(claim_);
    }
}

int EmuPortTransport::claim() {
    // A flock belongs to the open file description, so locking again through a fresh open would
    // collide with this object's own lock.
    if (claim_ >= 0) {
        return 0;
    }
    const int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return fail(-errno, root_);
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, because closing the descriptor may overwrite errno.
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) {
            return fail(-EBUSY, "the reader at " + root_ + " is in use by another station");
        }
        return fail(-error, "lock " + root_);
    }
    // The lock lasts as long as this descriptor, so it stays open until the destructor.
    claim_ = fd;
    return 0;
}

void EmuPortTransport::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

int EmuPortTransport::open() {
    if (fd_ >= 0) {
        return 0;
    }
    const std::string path = socketPath(root_);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Equality is refused too, since the terminating zero needs a byte: a 108-byte sun_path holds
    // a path of at most 107.
    if (path.size() >= sizeof(address.sun_path)) {
        return fail(-ENAMETOOLONG, path);
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    const long long start = nowMs();
    const long long deadline = start + timeouts_.connectMs;
    // Starting as already announced when no message is wanted lets one flag cover both cases.
    bool announced = !timeouts_.announceWait;
    int retryMs = kFirstRetryMs;
    for (;;) {
        // Each attempt gets a new socket, because the state of a socket after a failed connect is
        // unspecified.
        int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return fail(-errno, "socket");
        }
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
            fd_ = fd;
            return 0;
        }
        const int error = errno;
        ::close(fd);
        if (!portNotReady(error)) {
            return fail(-error, "connect " + path);
        }
        // A service that is just starting is waited for in silence; a longer wait is told.
        const long long now = nowMs();
        // Tested before the deadline check below, so a bound of 200 ms still gets its message
        // before the call fails.
        if (!announced && (now - start >= kAnnounceWaitAfterMs || now >= deadline)) {
            std::fprintf(stderr,
                         "factoryhost: waiting up to %d ms for the USB port %s (is usbfactory "
                         "running on the reader? reader-emu run %s -- usbfactory)\n",
                         timeouts_.connectMs, path.c_str(), root_.c_str());
            announced = true;
        }
        // Checked after an attempt, so even a connect bound of 0 tries once.
        if (now >= deadline) {
            return fail(-ETIMEDOUT, "no USB port at " + path + " (is the service running?)");
        }
        pauseMs(retryMs);
        // The pauses run 1, 2, 4, 8, 10, 10 ms and so on.
        retryMs = std::min(2 * retryMs, kLongestRetryMs);
    }
}

int EmuPortTransport::sendMessage(const uint8_t* data, size_t length) {
    int opened = open();
    if (opened < 0) {
        return opened;
    }
    // A zero-length message is a valid transfer on a SOCK_SEQPACKET socket.
    ssize_t sent;
    do {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that would end
        // the process.
        sent = ::send(fd_, data, length, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        return fail(-errno, "send to the USB port");
    }
    if (static_cast<size_t>(sent) != length) {
        return fail(-EIO, "short send to the USB port");
    }
    return 0;
}

int EmuPortTransport::receiveMessage(uint8_t* data, size_t capacity, int timeoutMs) {
    int opened = open();
    if (opened < 0) {
        return opened;
    }
    // Counted from here, so time spent connecting does not use up the reply timeout.
    const long long deadline = nowMs() + timeoutMs;
    for (;;) {
        pollfd waiter{fd_, POLLIN, 0};
        // Worked out anew on each turn, so interruptions do not extend the wait. Once the deadline
        // has passed, poll gets 0 and still picks up a message that is already there.
        const long long left = deadline - nowMs();
        int ready = ::poll(&waiter, 1, left > 0 ? static_cast<int>(left) : 0);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            return fail(-errno, "wait for the USB port");
        }
        if (ready == 0) {
            return fail(-ETIMEDOUT, "no reply from the device");
        }
        // MSG_TRUNC: the result is the message's full length even when it did not fit.
        ssize_t got = ::recv(fd_, data, capacity, MSG_TRUNC);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return fail(-errno, "receive from the USB port");
        }
        // recv returns 0 both for an empty message and for a closed peer; the hang-up flags from
        // poll tell them apart.
        if (got == 0 && (waiter.revents & (POLLHUP | POLLERR)) != 0) {
            return fail(-ECONNRESET, "the USB port was closed");
        }
        // May be larger than capacity, so callers must compare before using it as a count of valid
        // bytes.
        return static_cast<int>(got);
    }
}

int EmuPortTransport::sendOut(const Cbw& cbw, const uint8_t* out, size_t outLength) {
    int sent = sendMessage(cbw.data(), cbw.size());
    // Without a payload the wrapper goes alone; no empty message follows it.
    if (sent < 0 || outLength == 0) {
        return sent;
    }
    return sendMessage(out, outLength);
}

int EmuPortTransport::receiveIn(const Cbw& cbw, uint8_t* in, size_t capacity) {
    int sent = sendMessage(cbw.data(), cbw.size());
    if (sent < 0) {
        return sent;
    }
    return receiveMessage(in, capacity, timeouts_.replyMs);
}

}  // namespace factory
