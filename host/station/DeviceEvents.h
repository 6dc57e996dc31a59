#pragma once

#include <chrono>

struct udev;
struct udev_monitor;

namespace factory::station {

// Wakes a watch as soon as the PC's kernel adds or removes a SCSI-generic node, through
// libudev's monitor of the scsi_generic subsystem. What is attached is always read from sysfs
// (usbReaders): the events only say when to look. Built without libudev, or when no monitor can
// be had, wait() only waits.
class DeviceEvents {
  public:
    DeviceEvents();
    ~DeviceEvents();
    DeviceEvents(const DeviceEvents&) = delete;
    DeviceEvents& operator=(const DeviceEvents&) = delete;

    // Whether events come from a monitor.
    bool live() const { return monitor_ != nullptr; }
    // Waits at most timeout for an add or remove event (a signal ends the wait early); true when
    // one came. Every event waiting is taken.
    bool wait(std::chrono::milliseconds timeout);

  private:
    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
};

}  // namespace factory::station
