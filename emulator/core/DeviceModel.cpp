#include "DeviceModel.h"

#include <fcntl.h>

#include <cerrno>

namespace emu {

int DeviceModel::open(const EmuRoot& root, const std::string& readerPath, int flags, mode_t mode) {
    return ::open(root.map(readerPath).c_str(), flags, mode);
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
