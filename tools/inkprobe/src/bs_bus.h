#pragma once

// The path of every framebuffer driver request. By default a request is an ioctl on fd; a
// replacement bus (a controller simulation linked into a unit test) receives the requests
// instead, and then the device is never opened.

#include <cstdint>

class ControllerBus {
  public:
    virtual ~ControllerBus() = default;
    // Returns what the driver would return for the request.
    virtual int request(uint32_t request, unsigned long arg) = 0;
    // The framebuffer descriptor is being closed.
    virtual void closed() {}
};

// Installs a bus (nullptr: the driver again); returns the one it replaces.
ControllerBus* set_controller_bus(ControllerBus* bus);
ControllerBus* controller_bus();
