// usbfactory service entry: the USB device port "/dev/usbpd", the wrapper intake and the
// request loop.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Size of the main loop's intake buffer: a wrapper read takes at most this many bytes.
enum { USBPD_INTAKE_SIZE = 0x8000 };

// Opens the port read-write: the descriptor, or the negated errno after "port open error".
int initport(void);
int deinitport(int fd);
// Waits for fd to become readable, then reads once: timeout >= 0 waits at most that many
// seconds, -1 without limit, below -1 not at all. The read's count, 0 when the wait timed out,
// or the failed read's result after the read error message.
int rFuncWithSelect(int fd, void* buffer, int size, int timeout);
// The transfer callbacks of the command layer on the port (the user value's low 32 bits).
int rFunc(long long user, void* buffer, int length);
int wFunc(long long user, const void* buffer, int length);
// Checks one block read by the loop and hands an accepted wrapper to Operate2: its result, or 0
// for a foreign block ("Not scsi cmd", "CODE error").
int scsi_cmd(unsigned char* block, int length);
// Reads Command Block Wrappers and hands them to the command layer; never returns.
void mainloop(int fd);
// Start-up and the request loop: 1 when the port cannot be opened, else it never returns.
int usbfactory_main(void);

#ifdef __cplusplus
}
#endif
