/*
 * Supplies the fallback behaviour of a device model: opening the node's backing file under the
 * root and refusing requests.
 */
#include "DeviceModel.h"

#include <fcntl.h>

#include <cerrno>

#include "Trace.h"

namespace emu {

int DeviceModel::open(const EmuRoot& root, const std::string& readerPath, int flags, mode_t mode) {
    return ::open(root.map(readerPath).c_str(), flags, mode);
}

int DeviceModel::openDeviceNode(const EmuRoot& root, const std::string& readerPath, int flags,
                                mode_t mode) {
    // The qualified call bypasses a subclass's open(), so an override that calls this function
    // does not recurse.
    int fd = DeviceModel::open(root, readerPath, flags & ~(O_CREAT | O_TRUNC | O_EXCL), mode);
    // Tracing may change errno, which the caller needs when fd is -1.
    int saved = errno;
    if (Trace::enabled(name())) {
        Trace::line(root, name(), "open", readerPath.c_str(), fd);
    }
    errno = saved;
    return fd;
}

int DeviceModel::ioctl(const EmuRoot& root, int fd, uint32_t request, unsigned long arg) {
    (void)root;
    (void)fd;
    (void)request;
    (void)arg;
    errno = ENOTTY;
    return -1;
}

}  // namespace emu
