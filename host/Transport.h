#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "CbwBuilder.h"

namespace factory {

// Carries one factory transaction to the reader: the wrapper, then its data stage.
class Transport {
  public:
    virtual ~Transport() = default;

    // Sends the wrapper and, when outLength > 0, the data-out payload. Returns 0, or a negative
    // errno value (see error()).
    virtual int sendOut(const Cbw& cbw, const uint8_t* out, size_t outLength) = 0;
    // Sends the wrapper and receives the data-in stage into in (at most capacity bytes).
    // Returns the number of bytes the device sent (may exceed capacity: the rest is dropped),
    // or a negative errno value; -ETIMEDOUT when the device sends nothing in time.
    virtual int receiveIn(const Cbw& cbw, uint8_t* in, size_t capacity) = 0;

    // Text of the last failure, for messages.
    const std::string& error() const { return error_; }

  protected:
    int fail(int negativeErrno, const std::string& what);

    std::string error_;
};

}  // namespace factory
