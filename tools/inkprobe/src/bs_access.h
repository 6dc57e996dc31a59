#pragma once

// Host-interface access to the Broadsheet controller through the framebuffer driver's four
// bus requests on "/dev/fb0", and the controller command codes the tools send.

#include <cstdint>

// Framebuffer descriptor: 0 until the first request opens "/dev/fb0" (then a descriptor, or -1
// when the open failed). Never closed here.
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

// Controller command codes.
enum : unsigned {
    BS_CMD_RUN_SYS = 0x0006,
    BS_CMD_RD_REG = 0x0010,
    BS_CMD_WR_REG = 0x0011,
    BS_CMD_BST_RD_SDR = 0x001C,
    BS_CMD_BST_WR_SDR = 0x001D,
    BS_CMD_BST_END = 0x001E,
    BS_CMD_LD_IMG = 0x0020,
    BS_CMD_LD_IMG_END = 0x0023,
    BS_CMD_WAIT_DSPE_TRG = 0x0028,
    BS_CMD_WAIT_DSPE_FREND = 0x0029,
    BS_CMD_RD_WFM_INFO = 0x0030,
    BS_CMD_UPD_FULL = 0x0033,
    BS_CMD_UPD_PART = 0x0034,
    BS_CMD_UPD_INIT = 0x0037,
};

// Register of the host memory access port (a port stream after command 0x0011 with it).
enum : unsigned { BS_REG_HOST_MEM_PORT = 0x0154 };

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
