/*
 * Keeps one atomic pointer per descriptor number, null where no model is recorded.
 */
#include "FdTable.h"

#include <atomic>

namespace emu {
namespace fdtable {
namespace {

constexpr int kMaxFd = 65536;
std::atomic<DeviceModel*> table[kMaxFd];

bool inRange(int fd) {
    return fd >= 0 && fd < kMaxFd;
}

}  // namespace

void set(int fd, DeviceModel* model) {
    // Numbers out of range, such as -1 or 65536, are ignored, and get answers null for them.
    if (inRange(fd)) {
        table[fd].store(model, std::memory_order_release);
    }
}

DeviceModel* get(int fd) {
    return inRange(fd) ? table[fd].load(std::memory_order_acquire) : nullptr;
}

void clear(int fd) {
    set(fd, nullptr);
}

void copy(int fd, int fd2) {
    DeviceModel* model = get(fd);
    set(fd2, model);
    // When fd equals fd2 there is no new descriptor, so the model is not told.
    if (model != nullptr && fd != fd2) {
        model->duplicated(fd, fd2);
    }
}

}  // namespace fdtable
}  // namespace emu
