#pragma once

#include <string>
#include <vector>

#include "StationOptions.h"

namespace factory::station {

// A reader attached now, as the PC's kernel (or the emulator) shows it.
struct AttachedReader {
    PortSpec port;
    std::string usbIds;  // VVVV:PPPP of the USB device, empty for an emulated reader
    std::string scsi;    // SCSI vendor and model, as the kernel reports them
};

// The readers on this PC's USB ports: the SCSI-generic nodes under sysfs (SYSFS/class/
// scsi_generic, SYSFS normally /sys) whose USB ids or SCSI vendor/model text match one of match
// (all of them when match is empty), their nodes under devDir.
std::vector<AttachedReader> usbReaders(const std::vector<std::string>& match,
                                       const std::string& sysfs = "/sys",
                                       const std::string& devDir = "/dev");

// The emulated readers under dir whose service has its USB port open (the port socket accepts).
std::vector<AttachedReader> emulatedReaders(const std::string& dir);

// Whether the port's reader is attached: the node is there, or the root's port socket accepts.
bool attached(const PortSpec& port);

// factoryhost list [--watch-roots DIR] [--match M]...: the readers attached now, one a line
// (port, USB ids, SCSI strings, serial if readable). Returns the exit status.
int runList(const std::vector<std::string>& args);

}  // namespace factory::station
