#pragma once

#include "EmuRoot.h"

namespace emu {

// Appends device requests to ROOT/trace, one line each:
//   PID DEVICE REQUEST ARG RESULT
// Tracing is on for the devices named in READER_EMU_TRACE (comma-separated, or "all").
// Each line is one write on an O_APPEND descriptor, so processes never interleave in a line.
class Trace {
  public:
    static bool enabled(const char* device);
    // request and arg are free text ("FE01", "0x0011").
    static void line(const EmuRoot& root, const char* device, const char* request, const char* arg,
                     long result);
};

}  // namespace emu
