/*
 * Turns the kernel's device notices into a yes or no for a waiting caller. The constructor sets up
 * a udev monitor or leaves it null, and that pointer alone decides whether wait() polls the
 * monitor's socket or just sleeps. Built without libudev, it has only the sleeping form.
 */
#include "DeviceEvents.h"

#include <thread>

#ifdef FACTORY_STATION_LIBUDEV
#include <libudev.h>
#include <poll.h>

#include <cstring>
#endif

namespace factory::station {

#ifdef FACTORY_STATION_LIBUDEV

DeviceEvents::DeviceEvents() {
    udev_ = udev_new();
    if (udev_ == nullptr) {
        return;
    }
    monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    // The filter is set before receiving starts, so the socket does not queue events of other
    // subsystems. If either call fails the monitor is dropped, and wait() falls back to sleeping.
    if (monitor_ != nullptr &&
        (udev_monitor_filter_add_match_subsystem_devtype(monitor_, "scsi_generic", nullptr) < 0 ||
         udev_monitor_enable_receiving(monitor_) < 0)) {
        udev_monitor_unref(monitor_);
        monitor_ = nullptr;
    }
}

DeviceEvents::~DeviceEvents() {
    if (monitor_ != nullptr) {
        udev_monitor_unref(monitor_);
    }
    if (udev_ != nullptr) {
        udev_unref(udev_);
    }
}

bool DeviceEvents::wait(std::chrono::milliseconds timeout) {
    if (monitor_ == nullptr) {
        std::this_thread::sleep_for(timeout);
        return false;
    }
    pollfd ready{udev_monitor_get_fd(monitor_), POLLIN, 0};
    // Zero is a timeout and a negative value an error or a signal; both count as no event.
    if (::poll(&ready, 1, static_cast<int>(timeout.count())) <= 0) {
        return false;
    }
    // The monitor's socket does not block: take every event waiting.
    bool changed = false;
    while (udev_device* device = udev_monitor_receive_device(monitor_)) {
        const char* action = udev_device_get_action(device);
        // One add or remove is enough; other actions are drained without counting.
        changed = changed || (action != nullptr && (std::strcmp(action, "add") == 0 ||
                                                    std::strcmp(action, "remove") == 0));
        udev_device_unref(device);
    }
    return changed;
}

#else

DeviceEvents::DeviceEvents() = default;
DeviceEvents::~DeviceEvents() = default;

bool DeviceEvents::wait(std::chrono::milliseconds timeout) {
    std::this_thread::sleep_for(timeout);
    return false;
}

#endif

}  // namespace factory::station
