#pragma once

namespace emu {

// The programs' clocks run this many times faster at most (reader-emu init --clock-rate).
constexpr long kMaxClockRate = 100000;

// The rate of the programs' fast clock on the reader at root: READER_EMU_CLOCK_RATE for one run,
// else ROOT/.emu/clock-rate, else 1 (also for a value out of range). Nothing here allocates: a
// sanitizer runtime's allocator reads the clock while it holds its own lock. The file is read
// with the system calls: the path wrappers of the preload library would map it again.
long clockRate(const char* root);

}  // namespace emu
