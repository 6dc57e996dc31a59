#pragma once

// The framebuffer descriptor of the process: -1 until main opens "/dev/fb0".
extern int fb_fd;

// Controller host-bus requests of the framebuffer driver on fb_fd; they never open the device
// themselves. Each returns the driver's result.
unsigned command(unsigned com);      // 0xFE01: send a command code
unsigned write_data(unsigned data);  // 0xFE02: send a data word
unsigned read_data();                // 0xFE03: the data word read
void wait_hrdy(unsigned timeout);    // 0xFE04: wait for HRDY or the time-out
