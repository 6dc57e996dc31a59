// usbfactory service entry: the USB device port "/dev/usbpd" and the request loop.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Opens the port read-write: the descriptor, or the negated errno after "port open error".
int initport(void);
int deinitport(int fd);
// Reads Command Block Wrappers and hands them to the command layer; never returns.
void mainloop(int fd);

#ifdef __cplusplus
}
#endif
