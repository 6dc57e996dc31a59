// The bare transport beside usbfactory: opens the USB device port and answers every block it
// reads with one fixed reply of the version reply's size. Runs under the emulator until killed.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

int main() {
    int port = open("/dev/usbpd", O_RDWR);
    if (port < 0) {
        perror("usb_responder: /dev/usbpd");
        return 1;
    }
    static unsigned char block[32768];
    static const unsigned char reply[8] = {'0', '1', '0', '0', '0', '0', '1', '0'};
    for (;;) {
        ssize_t got = read(port, block, sizeof block);
        if (got == 0) {
            return 0;  // the port went away
        }
        if (got > 0 && write(port, reply, sizeof reply) < 0) {
            perror("usb_responder: write");
        }
    }
}
