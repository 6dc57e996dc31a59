#pragma once

// Host-interface access to the Broadsheet controller through the framebuffer driver's four
// bus requests on "/dev/fb0".

#include <cstdint>

#include "bs_regs.h"

// Framebuffer descriptor: 0 until the first request opens "/dev/fb0" (then a descriptor, or -1
// when the open failed). Only close_fb() closes it.
extern int fd;

// Framebuffer driver requests.
enum : uint32_t {
    FB_REQ_COMMAND = 0xFE01,
    FB_REQ_WRITE_DATA = 0xFE02,
    FB_REQ_READ_DATA = 0xFE03,
    FB_REQ_WAIT_HRDY = 0xFE04,
    FB_REQ_POWER = 0x46F6,
    FB_REQ_GET_INFO = 0x4698,
    FB_REQ_FLASH_DONE = 0x46A3,
};

unsigned command(unsigned com);
unsigned write_data(unsigned data);
unsigned read_data();
void wait_hrdy(unsigned timeout);
unsigned readreg(unsigned add);

unsigned writereg(unsigned add, unsigned data);

// How many driver requests of this process have failed so far.
unsigned failed_requests();

// Opens "/dev/fb0" into fd when fd is still 0.
void open_fb_if_needed();
// One framebuffer driver request on fd (opened if needed); arg is a value or an address.
int fb_request(uint32_t request, unsigned long arg);
// Closes fd (it keeps its number, as nothing touches the controller afterwards).
void close_fb();
