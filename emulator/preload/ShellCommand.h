#pragma once

#include <cstdio>
#include <string>

namespace emu {

// system() and popen() of the emulated reader: /bin/sh -c COMMAND with the environment of the
// program, LD_PRELOAD included: the children reach the device models as the program does.
int runShell(const std::string& command);
FILE* openShellPipe(const std::string& command, const char* mode);
// The wait status of a pipe opened by openShellPipe, or -2 when the stream is not one of them.
int closeShellPipe(FILE* stream);

}  // namespace emu
