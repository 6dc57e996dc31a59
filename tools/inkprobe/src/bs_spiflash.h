#pragma once

// The SPI flash behind the Broadsheet controller, reached through its SPI engine registers:
// byte transfers, flash commands, the controller set-up around flash work and the waveform
// programming ("flashwrite").
//
// The busy bit of a byte transfer is polled for at most 1 s and the flash's write-in-progress
// bit for at most 60 s per page program or chip erase, on the monotonic clock. When one does
// not clear in time the wait says so on standard error and every later SPI access is skipped
// until clear_spi_timeout(); the flash operations then return -1.

enum : int {
    FLASH_SIZE = 65536,
    FLASH_PAGE_SIZE = 256,
    FLASH_CMD_AREA = 2182,  // "./cmd.bin" fills bytes 0 to 0x885, the waveform starts at 0x886
    FLASH_WAVEFORM_START = FLASH_CMD_AREA,
    FLASH_LUT_AREA = FLASH_SIZE - FLASH_CMD_AREA,
};

bool spi_timed_out();
void clear_spi_timeout();

void init_spi();
void start_spi();
void end_spi();
void write_spi_byte(int d);
int read_spi_byte();
int wait_wip();

int read_flashid();
int read_flash(unsigned char* buf, int len);
int write_flash(unsigned char* lutbuf, int len);
int erase_flash();

void sw_init();
void bootup();

// Programs "./cmd.bin" and "./lut.bin" into the flash and verifies them. Returns 0 when the
// read-back matches, 1 when it differs, -1 when an input file cannot be read or a wait gave up
// (the flash untouched when an input is missing).
int flashwrite(int argc, char** argv);
