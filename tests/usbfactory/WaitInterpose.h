#pragma once

// Link-time stand-ins for select() and clock_gettime() in the port test binary (the service's
// port code calls the C library by name; these definitions in the executable come first).
//
// While a SimulatedWaits exists, CLOCK_MONOTONIC reads a simulated time, and a select() with a
// time limit that finds nothing ready moves that time on by the whole limit and returns 0 at
// once: a read time-out is checked in simulated seconds. A select() without a limit is counted
// and returns 0 at once, so that a wait with no bound shows in the test instead of hanging it.
// Otherwise every call goes to the next definition (the sanitizer runtime or the C library).
class SimulatedWaits {
  public:
    SimulatedWaits();
    ~SimulatedWaits();
    SimulatedWaits(const SimulatedWaits&) = delete;
    SimulatedWaits& operator=(const SimulatedWaits&) = delete;

    // The next wait with a limit is interrupted after ms: it moves the time on by ms and fails
    // with EINTR, as a signal arriving then would make it.
    void interruptNextWait(long ms);

    // Simulated time since this object was made.
    long elapsedMs() const;
    // The waits made without a limit.
    int unboundedWaits() const;
};
