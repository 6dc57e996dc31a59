#pragma once

// Link-time stand-ins for open(), close(), ioctl() and clock_gettime() in the unit test binaries
// (the tools call the C library by name; these definitions in the executable come first).
//
// open("/dev/fb0") gives a dummy descriptor (of /dev/null, kept for the whole process); every
// ioctl on it goes to the installed FbController, and closing it tells the controller without
// closing the descriptor. With no controller installed the dummy behaves as /dev/null. Every
// other call goes to the next definition (the sanitizer runtime or the C library).

#include <cstdint>

class FbController {
  public:
    virtual ~FbController() = default;
    // What the driver returns for the request; arg is the raw third ioctl argument.
    virtual int request(uint32_t request, unsigned long arg) = 0;
    // The framebuffer descriptor is being closed.
    virtual void closed() {}
};

// Installs the controller behind "/dev/fb0" (nullptr: none); returns the one it replaces.
FbController* set_fb_controller(FbController* controller);

// While one exists, CLOCK_MONOTONIC stands still, except that each ioctl on the framebuffer
// descriptor moves it on by ms_per_request: a poll loop against a deadline then runs for the
// simulated time its requests take, not for the real time.
class FrozenMonotonicClock {
  public:
    explicit FrozenMonotonicClock(long ms_per_request);
    ~FrozenMonotonicClock();
    FrozenMonotonicClock(const FrozenMonotonicClock&) = delete;
    FrozenMonotonicClock& operator=(const FrozenMonotonicClock&) = delete;

    // Simulated time since the clock was frozen.
    long elapsed_ms() const;
};
