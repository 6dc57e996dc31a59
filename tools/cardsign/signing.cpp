#include "signing.h"

#include <fcntl.h>
#include <unistd.h>

#include "cardsign_files.h"
#include "private_file.h"
#include "run_guard.h"

int openssl() {
    // The shell's redirection follows whatever is at the path: make it a fresh file of ours.
    int fd = create_private_file(kSignatureFile);
    if (fd < 0) {
        return -1;
    }
    close(fd);
    return run_guarded_shell(
        "openssl sha1 -binary /tmp/.hoge2 | openssl rsautl -sign -inkey /tmp/.hoge1 > "
        "/tmp/.hoge3");
}

int read_info_file(unsigned char* buffer) {
    int fd = open(kSignatureFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    long n = read_up_to(fd, buffer, kBlockSize);
    close(fd);
    if (n < kMinSignature) {
        return -1;
    }
    return static_cast<int>(n);
}
