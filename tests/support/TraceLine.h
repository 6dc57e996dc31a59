#pragma once

// Lines of the emulator's device trace (ROOT/trace): "PID DEVICE REQUEST ARG RESULT". REQUEST is
// hexadecimal, with or without 0x; ARG is free text that may hold spaces (a traced record);
// RESULT, the last field, is decimal; a failed request reads "-1:ERRNO" ("-1:EIO").

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

struct TraceLine {
    pid_t pid = 0;
    std::string device;
    uint32_t request = 0;
    std::string arg;
    long result = 0;
    std::string error;  // the errno name of a failed request, else empty
};

// The lines of one device in trace order; lines of other devices and lines that do not parse
// are left out.
std::vector<TraceLine> parseTrace(const std::vector<std::string>& lines, const std::string& device);
