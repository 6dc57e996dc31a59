#pragma once

#include "EmuRoot.h"

namespace emu {

// Appends device requests to ROOT/trace, one line each:
//   PID DEVICE REQUEST ARG RESULT
// RESULT of a failed request carries its error: "-1:EIO". Tracing is on for the devices named
// in READER_EMU_TRACE (comma-separated, or "all"). Protocol errors, a program's misuse of a
// device that the hardware would not survive, are traced whatever READER_EMU_TRACE says:
//   PID protocol-error DEVICE REQUEST ARG WHAT
// A process traces its first kProtocolErrorLines protocol errors, then one line
//   PID protocol-error DEVICE - - more-not-traced
// and no more: a program that keeps misusing a device in a loop would otherwise write a line for
// every request of it.
// Each line is one write on an O_APPEND descriptor, so processes never interleave in a line.
class Trace {
  public:
    static constexpr long kProtocolErrorLines = 1000;

    static bool enabled(const char* device);
    // request and arg are free text ("FE01", "0x0011"); error is the errno of a failed request
    // (0: none).
    static void line(const EmuRoot& root, const char* device, const char* request, const char* arg,
                     long result, int error = 0);
    static void protocolError(const EmuRoot& root, const char* device, const char* request,
                              const char* arg, const char* what);
};

}  // namespace emu
