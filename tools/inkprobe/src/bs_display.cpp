/*
 * Feeds test pictures to the display controller and starts its updates, using the command, data
 * and wait calls of bs_access. A picture goes from a file into imgbuf, from there word by word
 * through the host memory port, and reaches the panel with a separate update command. Loads and
 * bursts share a pattern: a command with its arguments, a ready wait, the opened port, the data
 * words, and an end command. The engine start must come before the first picture update, as it
 * loads the waveform information and initialises updating.
 */
#include "bs_display.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "bs_access.h"
#include "bs_spiflash.h"

unsigned char imgbuf[IMG_SIZE];

const char* const DEFAULT_TEST_IMAGE = "/usr/local/vexa/diag/inkprobe/k683632589.bmp";

namespace {

enum : unsigned {
    WHITE_WORD = 0xFFFF,
    SDRAM_BURST_WORDS = 0x2000,
};

// Words of white sent before and after a quarter-turn image: 100 rows of 600 pixels.
const int kQuarterTurnMargin = 30000;
const int kQuarterTurnRowWords = 300;
// A stored row is 800 pixels, so 400 words; a quarter turn sends 300 of them.
const int kRowWords = IMG_WIDTH / 2;

// Does the first two steps of writereg and leaves out the data word, so that the caller can stream
// many words through the port and then send the end command.
void open_port_stream() {
    command(BS_CMD_WR_REG);
    write_data(REG_HOST_MEM_PORT);
}

void send_white(int words) {
    for (int i = 0; i < words; ++i) {
        write_data(WHITE_WORD);
    }
}

// Reading the last count bytes skips a header of any length: in a file of 481078 bytes, 480000 are
// wanted and reading starts at 1078. An error or an early end leaves the rest of dst as it was.
void read_file_tail(int file, unsigned char* dst, size_t count) {
    lseek(file, -static_cast<off_t>(count), SEEK_END);
    size_t got = 0;
    while (got < count) {
        ssize_t n = read(file, dst + got, count - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
}

// Common opening of both bursts; code sets the direction. The length announced here is also the
// number of words the callers then move, so both use SDRAM_BURST_WORDS.
void start_burst(unsigned code) {
    command(code);
    write_data(0x0000);
    write_data(0x0000);
    write_data(SDRAM_BURST_WORDS);
    write_data(0x0000);
    wait_hrdy(10);
}

}  // namespace

// k runs from 0 to IMG_WORDS - 1. For k = 1, bytes 2 and 3 holding 0x12 and 0x34 give 0x3412.
unsigned img_word(int k) {
    const size_t at = 2 * static_cast<size_t>(k);
    return static_cast<unsigned>(imgbuf[at]) | static_cast<unsigned>(imgbuf[at + 1]) << 8;
}

void load_img_file(const char* filename) {
    if (filename == nullptr) {
        memset(imgbuf, 0xFF, sizeof imgbuf);
        return;
    }
    int file = open(filename, O_RDONLY);
    if (file < 0) {
        memset(imgbuf, 0x00, sizeof imgbuf);
        puts("<Load Image black>");
        return;
    }
    read_file_tail(file, imgbuf, sizeof imgbuf);
    close(file);
    printf("<Load Image file : %s>\n", filename);
}

void load_img(int rot) {
    unsigned conf = readreg(REG_HOST_MEM_CONF);
    // Only the rotation field is replaced; the other bits are written back as read.
    conf = (conf & HOST_MEM_ROTATION_CLEAR) | static_cast<unsigned>(rot) << HOST_MEM_ROTATION_SHIFT;
    writereg(REG_HOST_MEM_CONF, conf);
    wait_hrdy(10);

    command(BS_CMD_LD_IMG);
    write_data(BS_LD_IMG_ARG);
    wait_hrdy(10);

    open_port_stream();
    // A quarter turn sends the leftmost 600 pixels of each 800-pixel row. Margins and image still
    // add up to a full load: 30000 + 600 x 300 + 30000 = 240000 words, which is IMG_WORDS.
    if (rot & 1) {
        send_white(kQuarterTurnMargin);
        for (int row = 0; row < IMG_HEIGHT; ++row) {
            for (int i = 0; i < kQuarterTurnRowWords; ++i) {
                write_data(img_word(row * kRowWords + i));
            }
        }
        send_white(kQuarterTurnMargin);
    } else {
        for (int k = 0; k < IMG_WORDS; ++k) {
            write_data(img_word(k));
        }
    }
    wait_hrdy(10);
    command(BS_CMD_LD_IMG_END);
    wait_hrdy(10);
}

void update_img(int mode) {
    puts("\n<Update Image (full)>");
    command(BS_CMD_UPD_FULL);
    write_data(static_cast<unsigned>(mode) << 8);
    wait_hrdy(100);
    command(BS_CMD_WAIT_DSPE_TRG);
    wait_hrdy(100);
    command(BS_CMD_WAIT_DSPE_FREND);
    wait_hrdy(100);
}

// Waits for the update trigger but not for the frame end, unlike update_img, so the caller may get
// control back while the panel is still changing.
void update_part_img(int mode, int x1, int y1, int x2, int y2) {
    command(BS_CMD_UPD_PART);
    write_data(static_cast<unsigned>(mode) << 8);
    write_data(static_cast<unsigned>(x1));
    write_data(static_cast<unsigned>(y1));
    write_data(static_cast<unsigned>(x2));
    write_data(static_cast<unsigned>(y2));
    wait_hrdy(100);
    command(BS_CMD_WAIT_DSPE_TRG);
    wait_hrdy(100);
}

void init_display_engine() {
    puts("\n<Init Display Engine>");
    command(BS_CMD_RD_WFM_INFO);
    // The flash address goes out as two 16-bit words, low half first.
    write_data(FLASH_WAVEFORM_START & 0xFFFF);
    write_data(FLASH_WAVEFORM_START >> 16);
    wait_hrdy(10);
    command(BS_CMD_WAIT_DSPE_TRG);
    wait_hrdy(10);

    printf("Waveform Header Data 0 %04X\n", readreg(REG_WFM_HEADER0));
    printf("Waveform Header Data 1 %04X\n", readreg(REG_WFM_HEADER1));
    printf("Waveform Header Data 2 %04X\n", readreg(REG_WFM_HEADER2));
    printf("Waveform Header Data 3 %04X\n", readreg(REG_WFM_HEADER3));
    printf("Waveform Header Data 4 %04X\n", readreg(REG_WFM_HEADER4));

    command(BS_CMD_UPD_INIT);
    wait_hrdy(10);
    command(BS_CMD_WAIT_DSPE_TRG);
    wait_hrdy(10);

    command(BS_CMD_LD_IMG);
    write_data(BS_LD_IMG_ARG);
    wait_hrdy(10);
    open_port_stream();
    // White is loaded before the first updates, so these have a defined picture to show.
    send_white(IMG_WORDS);
    command(BS_CMD_LD_IMG_END);
    wait_hrdy(10);

    // These words already hold the mode in the high byte: 0x0300 is what update_img(3) sends.
    const unsigned modes[] = {0x0000, 0x0300};
    for (unsigned mode : modes) {
        command(BS_CMD_UPD_FULL);
        write_data(mode);
        wait_hrdy(10);
        command(BS_CMD_WAIT_DSPE_TRG);
        wait_hrdy(10);
        command(BS_CMD_WAIT_DSPE_FREND);
        wait_hrdy(200);
    }
}

// retry counts the pauses, not the reads: with 2, the status is read up to three times with two
// sleeps of 5 microseconds between. Giving up is only printed, not returned.
void wait_i2srdy(unsigned retry) {
    while (readreg(REG_SYS_STATUS) & SYS_STATUS_I2S_BUSY) {
        if (retry == 0) {
            puts("give up for waiting I2S!!");
            return;
        }
        printf("wait I2S ready...(%d)\n", static_cast<int>(retry));
        usleep(5);
        --retry;
    }
}

void burst_write_sdram() {
    puts("\n<Burst Write to SDRAM>");
    start_burst(BS_CMD_BST_WR_SDR);
    open_port_stream();
    for (unsigned word = 0; word < SDRAM_BURST_WORDS; ++word) {
        write_data(word);
    }
    command(BS_CMD_BST_END);
    wait_hrdy(10);
}

void burst_read_sdram() {
    puts("\n<Burst Read from SDRAM>");
    start_burst(BS_CMD_BST_RD_SDR);
    open_port_stream();
    // Counting from 1 ends a line after each 16th word, which makes 512 lines for 0x2000 words.
    for (unsigned i = 1; i <= SDRAM_BURST_WORDS; ++i) {
        printf("%04X ", read_data());
        if (i % 16 == 0) {
            printf("\n");
        }
    }
    command(BS_CMD_BST_END);
    wait_hrdy(10);
}

int display_test(int argc, char** argv, int oneShotFlag) {
    (void)argc;
    (void)argv;
    for (;;) {
        for (int rot = 3; rot >= 0; --rot) {
            load_img_file(DEFAULT_TEST_IMAGE);
            load_img(rot);
            update_img(2);
            if (oneShotFlag != 0) {
                return 0;
            }
        }
    }
}
