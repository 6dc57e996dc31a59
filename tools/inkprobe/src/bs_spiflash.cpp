/*
 * Programs the SPI flash through the controller's registers and checks the result by reading it
 * back. A flash command is a chip-select cycle: start_spi, a run of byte transfers, then end_spi,
 * where each byte transfer waits for the busy bit to clear. A wait that runs out sets g_timed_out,
 * which turns later byte transfers into no-ops until clear_spi_timeout. flashwrite loads the image
 * into lutbuf, sets up the controller, erases, programs, reads back into rbuf and restarts the
 * controller before it compares the two buffers.
 */
#include "bs_spiflash.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "bs_access.h"

namespace {

enum : int {
    FLASH_WRITE_ENABLE = 0x06,
    FLASH_WRITE_DISABLE = 0x04,
    FLASH_READ_STATUS = 0x05,
    FLASH_READ_DATA = 0x03,
    FLASH_PAGE_PROGRAM = 0x02,
    FLASH_CHIP_ERASE = 0xC7,
    FLASH_READ_ID = 0x9F,
    FLASH_STATUS_WIP = 0x01,
};

// Poll deadlines in milliseconds.
const long kSpiBusyLimitMs = 1000;    // one byte transfer
const long kFlashWipLimitMs = 60000;  // one page program or the chip erase

// Stays set once a wait gave up, so a page loop runs out quickly instead of waiting a second for
// each remaining byte.
bool g_timed_out = false;

unsigned char lutbuf[FLASH_SIZE];
unsigned char rbuf[FLASH_SIZE];

long now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

bool past(long deadline) {
    return now_ms() > deadline;
}

void give_up(const char* what) {
    g_timed_out = true;
    fprintf(stderr, "give up for waiting %s\n", what);
}

// Waits for the byte transfer in progress to end. It gives up only when a read made after the
// deadline still shows the bit set.
void wait_spi_ready() {
    long deadline = now_ms() + kSpiBusyLimitMs;
    for (;;) {
        bool late = past(deadline);
        if (!(readreg(REG_SPI_STATUS) & SPI_STATUS_BUSY)) {
            return;
        }
        if (late) {
            give_up("SPI transfer (register 0x0206 bit 3 stays set)");
            return;
        }
    }
}

// Sends a three-byte address, high byte first. The low byte is zero because transfers start on a
// page boundary: page 5 goes out as 00 05 00, byte address 0x0500.
void send_page_address(int page) {
    write_spi_byte((page >> 8) & 0xFF);
    write_spi_byte(page & 0xFF);
    write_spi_byte(0x00);
}

// One flash command without operands in its own chip-select cycle.
void send_flash_command(int code) {
    start_spi();
    write_spi_byte(code);
    end_spi();
}

int result() {
    return g_timed_out ? -1 : 0;
}

// Reads up to count bytes of a file into dst; returns the count read, or -1 with a message.
int read_input(const char* path, unsigned char* dst, int count) {
    int file = open(path, O_RDONLY);
    if (file < 0) {
        fprintf(stderr, "flashwrite: cannot open %s: %s\n", path, strerror(errno));
        return -1;
    }
    int got = 0;
    // One read may return fewer bytes than asked for, so the loop goes on until count is reached
    // or the file ends.
    while (got < count) {
        ssize_t n = read(file, dst + got, static_cast<size_t>(count - got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            fprintf(stderr, "flashwrite: cannot read %s: %s\n", path, strerror(errno));
            close(file);
            return -1;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<int>(n);
    }
    close(file);
    return got;
}

void print_driver_info() {
    unsigned char buf[16] = {};
    fb_request(FB_REQ_GET_INFO, reinterpret_cast<unsigned long>(buf));
    for (int i = 0; i < 14; ++i) {
        printf("%02X ", buf[i]);
    }
    printf("\n");
}

}  // namespace

bool spi_timed_out() {
    return g_timed_out;
}

void clear_spi_timeout() {
    g_timed_out = false;
}

void init_spi() {
    writereg(REG_SPI_CONTROL, SPI_CONTROL_SETUP);
}

void start_spi() {
    writereg(REG_SPI_CHIP_SELECT, SPI_CHIP_SELECT_ON);
}

// Not held back by the timeout flag, so the flash is deselected even when the bytes before it were
// skipped.
void end_spi() {
    writereg(REG_SPI_CHIP_SELECT, SPI_CHIP_SELECT_OFF);
}

void write_spi_byte(int d) {
    if (g_timed_out) {
        return;
    }
    writereg(REG_SPI_WRITE_DATA, static_cast<unsigned>(d & 0xFF) | SPI_WRITE_SEND);
    wait_spi_ready();
}

// Returns 0 as well when the transfer timed out or was skipped, so a caller must look at the
// timeout flag to tell that from a real 0.
int read_spi_byte() {
    if (g_timed_out) {
        return 0;
    }
    writereg(REG_SPI_WRITE_DATA, SPI_WRITE_RECEIVE);
    wait_spi_ready();
    if (g_timed_out) {
        return 0;
    }
    return static_cast<int>(readreg(REG_SPI_READ_DATA));
}

int wait_wip() {
    long deadline = now_ms() + kFlashWipLimitMs;
    int st_reg = 0;
    for (;;) {
        // Taken before the status read, so a process held up in between still makes one read after
        // the deadline before it gives up.
        bool late = past(deadline);
        start_spi();
        write_spi_byte(FLASH_READ_STATUS);
        st_reg = read_spi_byte();
        end_spi();
        // Must come before the bit test: a skipped read returns 0, which would look like a
        // finished write.
        if (g_timed_out) {
            return -1;
        }
        if (!(st_reg & FLASH_STATUS_WIP)) {
            return 0;
        }
        if (late) {
            give_up("flash write/erase (status bit 0 stays set)");
            return -1;
        }
    }
}

int read_flashid() {
    puts("\n<Read ID from SPI Flash Memory Interface>");
    start_spi();
    write_spi_byte(FLASH_READ_ID);
    int id = read_spi_byte();
    if (!g_timed_out) {
        printf("Flash Mnufacturer ID\t0x%02X\n", id);
        id = read_spi_byte();
    }
    if (!g_timed_out) {
        printf("Memory Type\t\t0x%02X\n", id);
        id = read_spi_byte();
    }
    if (!g_timed_out) {
        printf("Memory Capacity\t\t0x%02X\n", id);
    }
    end_spi();
    return result();
}

// Reads whole pages, so buf needs room for len rounded up to a multiple of 256: a len of 3182
// fills 13 pages, 3328 bytes.
int read_flash(unsigned char* buf, int len) {
    for (int page = 0, left = len; left > 0 && !g_timed_out; ++page, left -= FLASH_PAGE_SIZE) {
        start_spi();
        write_spi_byte(FLASH_READ_DATA);
        send_page_address(page);
        for (int i = 0; i < FLASH_PAGE_SIZE; ++i) {
            buf[page * FLASH_PAGE_SIZE + i] = static_cast<unsigned char>(read_spi_byte() & 0xFF);
        }
        end_spi();
    }
    return result();
}

int write_flash(unsigned char* lutbuf_, int len) {
    if (g_timed_out) {
        return -1;
    }
    for (int page = 0, left = len; left > 0; ++page, left -= FLASH_PAGE_SIZE) {
        fflush(stdout);
        // The flash drops its write enable after a page program, so it has to be sent again for
        // every page.
        send_flash_command(FLASH_WRITE_ENABLE);
        start_spi();
        write_spi_byte(FLASH_PAGE_PROGRAM);
        send_page_address(page);
        for (int i = 0; i < FLASH_PAGE_SIZE; ++i) {
            write_spi_byte(lutbuf_[page * FLASH_PAGE_SIZE + i]);
        }
        // Releasing chip select starts the program inside the flash, which takes no further
        // program until its write-in-progress bit clears.
        end_spi();
        if (wait_wip() < 0) {
            return -1;
        }
    }
    send_flash_command(FLASH_WRITE_DISABLE);
    return result();
}

// Has to run before write_flash, since programming can only turn 1 bits into 0 and the erase sets
// them all back to 1.
int erase_flash() {
    send_flash_command(FLASH_WRITE_ENABLE);
    send_flash_command(FLASH_CHIP_ERASE);
    if (wait_wip() < 0) {
        return -1;
    }
    send_flash_command(FLASH_WRITE_DISABLE);
    return result();
}

void sw_init() {
    // The controller's set-up values, in this order.
    static const struct {
        unsigned reg;
        unsigned value;
    } kSetup[] = {
        {REG_SYS_CTRL, 0x0001},   {REG_PLL_CONF0, 0x0003},  {REG_PLL_CONF2, 0x0050},
        {REG_PLL_CONF1, 0x2948},  {REG_POWER_SAVE, 0x0000}, {REG_CLOCK_CONF, 0x0000},
        {REG_SYS_STATUS, 0x0400},
    };
    for (const auto& step : kSetup) {
        writereg(step.reg, step.value);
    }
    wait_hrdy(3);
}

void bootup() {
    writereg(REG_SYS_CTRL, 0x0001);
    wait_hrdy(10);
    writereg(REG_POWER_SAVE, 0x0000);
    usleep(50);
    command(BS_CMD_RUN_SYS);
    wait_hrdy(10);
}

int flashwrite(int argc, char** argv) {
    (void)argc;
    (void)argv;
    open_fb_if_needed();
    fb_request(FB_REQ_POWER, 1);
    print_driver_info();

    // The zeros fill the gap when cmd.bin is shorter than its area, as well as the rest of the
    // last page after lut.bin.
    memset(lutbuf, 0, sizeof lutbuf);
    if (read_input("./cmd.bin", lutbuf, FLASH_CMD_AREA) < 0) {
        return -1;
    }
    int lut_read = read_input("./lut.bin", lutbuf + FLASH_CMD_AREA, FLASH_LUT_AREA);
    if (lut_read < 0) {
        return -1;
    }
    int len = FLASH_CMD_AREA + lut_read;

    clear_spi_timeout();
    sw_init();
    init_spi();
    // Each step runs only if the one before succeeded. The result of read_flash can be dropped
    // because a timeout in it shows in the flag read below.
    if (erase_flash() == 0 && write_flash(lutbuf, len) == 0) {
        memset(rbuf, 0, sizeof rbuf);
        read_flash(rbuf, len);
    }
    bool gave_up = spi_timed_out();
    // Runs after a timeout too, so the restart sequence is sent whether or not programming got
    // through.
    bootup();
    fb_request(FB_REQ_FLASH_DONE, 1);
    close_fb();

    if (gave_up) {
        fputs("flashwrite: programming stopped\n", stderr);
        return -1;
    }
    // Whole buffers can be compared although only the pages covering len were read: past them both
    // still hold zeros.
    if (memcmp(lutbuf, rbuf, sizeof lutbuf) == 0) {
        puts("data match!");
        return 0;
    }
    puts("data mismatch!!");
    return 1;
}
