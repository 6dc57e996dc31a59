#pragma once

#include "DeviceModel.h"

namespace emu {

// The USB device port "/dev/usbpd". The program gets one end of a SOCK_SEQPACKET socket pair; a
// relay thread of the emulator listens on ROOT/.emu/usbpd.sock for the factory host and passes
// messages both ways, one message per transfer, as the device-port driver delivers them. Several
// hosts may be attached at once and come and go while the program keeps its descriptor; their
// commands reach the device one at a time, each reply goes to the host whose command it answers,
// and a reply whose host has gone (or that comes while no host is attached) is dropped, as
// usb-storage does for the openers of one device. A host's kResetMessage, sent where a wrapper
// may come, is the port reset with which the kernel ends a command that timed out: the command in
// progress ends at once (a late reply to it is dropped) and nothing goes to the device.
class UsbPort : public DeviceModel {
  public:
    const char* name() const override { return "usbpd"; }
    bool serves(const std::string& readerPath) const override { return readerPath == "/dev/usbpd"; }
    int open(const EmuRoot& root, const std::string& readerPath, int flags, mode_t mode) override;

    // Where the host side connects.
    static std::string socketPath(const EmuRoot& root) { return root.state("usbpd.sock"); }
    static constexpr char kResetMessage[] = "usbpd: port reset";
};

DeviceModel* usbPortDevice();

}  // namespace emu
