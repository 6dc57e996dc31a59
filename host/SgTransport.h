#pragma once

#include <string>

#include "Transport.h"

namespace factory {

// A real reader on the PC's USB port, reached through its SCSI-generic node ("/dev/sg2").
// The kernel's mass-storage driver builds the wrapper from the command block and runs the data
// and status stages; the wrapper's tag, LUN and length fields are its own.
class SgTransport : public Transport {
  public:
    explicit SgTransport(std::string node, int timeoutMs = 10000);
    ~SgTransport() override;
    SgTransport(const SgTransport&) = delete;
    SgTransport& operator=(const SgTransport&) = delete;

    // Opens the node and checks that it is a SCSI-generic device. Returns 0 or a negative errno.
    int open();
    void close();

    int sendOut(const Cbw& cbw, const uint8_t* out, size_t outLength) override;
    int receiveIn(const Cbw& cbw, uint8_t* in, size_t capacity) override;

  private:
    int run(const Cbw& cbw, int direction, uint8_t* data, size_t length, int* received);

    std::string node_;
    int timeoutMs_;
    int fd_ = -1;
};

}  // namespace factory
