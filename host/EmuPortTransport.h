#pragma once

#include <string>

#include "Transport.h"

namespace factory {

// The emulated reader's USB device port: a SOCK_SEQPACKET socket at ROOT/.emu/usbpd.sock that
// appears once the service has opened "/dev/usbpd". One message is one transfer: the wrapper,
// then the data-out payload, or the one data-in reply.
class EmuPortTransport : public Transport {
  public:
    struct Timeouts {
        int connectMs = 10000;  // how long to wait for the port socket to accept
        int replyMs = 10000;    // how long to wait for a data-in reply
        // Say on standard error that the port is waited for, once it was not ready for half a
        // second (or at the bound, if that comes first).
        bool announceWait = false;
    };

    explicit EmuPortTransport(std::string root);
    EmuPortTransport(std::string root, Timeouts timeouts);
    ~EmuPortTransport() override;
    EmuPortTransport(const EmuPortTransport&) = delete;
    EmuPortTransport& operator=(const EmuPortTransport&) = delete;

    static std::string socketPath(const std::string& root) { return root + "/.emu/usbpd.sock"; }

    // Connects, waiting for the socket with the connect bound. Returns 0 or a negative errno.
    // The transfers connect on first use.
    int open();
    void close();
    bool isOpen() const { return fd_ >= 0; }
    // Takes the reader for this host alone until destruction, as O_EXCL does for a
    // SCSI-generic node: a lock on the root that another station (or another spelling of the
    // root) cannot take. Returns 0, -EBUSY when another one holds it, or another negative errno.
    int claim();

    int sendOut(const Cbw& cbw, const uint8_t* out, size_t outLength) override;
    int receiveIn(const Cbw& cbw, uint8_t* in, size_t capacity) override;

    // Raw message access, for blocks that are no proper wrapper.
    int sendMessage(const uint8_t* data, size_t length);
    // Waits at most timeoutMs for one message; returns its full length (the part beyond capacity
    // is dropped), -ETIMEDOUT, or another negative errno.
    int receiveMessage(uint8_t* data, size_t capacity, int timeoutMs);

  private:
    std::string root_;
    Timeouts timeouts_;
    int fd_ = -1;
    int claim_ = -1;  // the locked root
};

}  // namespace factory
