#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "EmuRoot.h"
#include "Options.h"

namespace emu {

// A model of one kind of device node. The preload library asks each model in turn whether it
// serves a path the program opens; the one that does opens it and receives every request on the
// descriptor. The same object also creates its state under ROOT for "reader-emu init".
class DeviceModel {
  public:
    virtual ~DeviceModel() = default;

    // Short name used in the trace, in the faults file and in messages ("fb0", "usbpd", "rtc").
    virtual const char* name() const = 0;
    // Whether this model serves the reader path (an absolute path as the program names it).
    virtual bool serves(const std::string& readerPath) const = 0;

    // Opens the node. The default opens the file root.map(path) natively.
    // Returns a descriptor, or -1 with errno set.
    virtual int open(const EmuRoot& root, const std::string& readerPath, int flags, mode_t mode);
    // Opens the file of a device node as the kernel opens a device: never creating, truncating or
    // refusing it for O_EXCL. Traces the open when tracing is on for this device.
    int openDeviceNode(const EmuRoot& root, const std::string& readerPath, int flags, mode_t mode);
    // A device request on a descriptor this model opened; by default unknown (ENOTTY).
    // Returns the request's result; on failure -1 with errno set.
    virtual int ioctl(const EmuRoot& root, int fd, uint32_t request, unsigned long arg);
    // Whether the model applies the faults file's "ioctl" and "result" lines to its requests
    // itself, tracing them in its own form; else the preload library applies them.
    virtual bool appliesRequestFaults() const { return false; }
    // The descriptor is being closed.
    virtual void closed(int fd) { (void)fd; }
    // A node of fixed size (a partition, a card): writes past its end fail with ENOSPC.
    virtual bool fixedSize() const { return false; }
    // fd2 has become a copy of fd (dup, dup2, fcntl F_DUPFD).
    virtual void duplicated(int fd, int fd2) {
        (void)fd;
        (void)fd2;
    }
    // Whether the model takes the writes on its descriptors itself (flash that only programs).
    virtual bool writesItself() const { return false; }
    // A write of count bytes at offset on a descriptor this model opened, for writesItself
    // models. Returns the bytes written, or -1 with errno set.
    virtual long write(const EmuRoot& root, int fd, const void* data, size_t count,
                       int64_t offset) {
        (void)root;
        (void)fd;
        (void)data;
        (void)count;
        (void)offset;
        return -1;
    }

    // "reader-emu init": creates the device's state under root, taking its options.
    // Returns 0, or -1 after printing what was wrong on standard error.
    virtual int init(const EmuRoot& root, Options& options) {
        (void)root;
        (void)options;
        return 0;
    }
    // One line per init option this model takes, for "reader-emu help".
    virtual const char* initHelp() const { return ""; }
};

}  // namespace emu
