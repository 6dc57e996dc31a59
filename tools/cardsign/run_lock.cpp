#include "run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "cardsign_files.h"

int lock_run() {
    // Not O_EXCL: the file stays from run to run. O_NONBLOCK so a FIFO planted at the path
    // cannot hold the run in open.
    int fd = open(kLockFile, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        return kRunLockFailed;
    }
    struct stat st = {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return kRunLockFailed;
    }
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        if (error == EINTR) {
            continue;
        }
        close(fd);
        return error == EWOULDBLOCK ? kRunBusy : kRunLockFailed;
    }
    // The descriptor stays open (and the lock held) until the process ends; a worker forked
    // for the signing command shares it, so the files stay ours while that command runs.
    return kRunLocked;
}
