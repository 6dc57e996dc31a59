#pragma once

// Display side of the Broadsheet controller: the 800 x 600 test image, image loads in four
// rotations, panel updates, the display-engine start, SDRAM bursts and the display test.

enum : int {
    IMG_WIDTH = 800,
    IMG_HEIGHT = 600,
    IMG_SIZE = IMG_WIDTH * IMG_HEIGHT,
    IMG_WORDS = IMG_SIZE / 2,
};

// Test image, one byte per pixel (0x00 black, 0xFF white), row after row.
extern unsigned char imgbuf[IMG_SIZE];

extern const char* const DEFAULT_TEST_IMAGE;

// Pixel word k of imgbuf: byte 2k in bits 7 to 0, byte 2k+1 in bits 15 to 8.
unsigned img_word(int k);

void load_img_file(const char* filename);
void load_img(int rot);
void update_img(int mode);
void update_part_img(int mode, int x1, int y1, int x2, int y2);
void init_display_engine();
void wait_i2srdy(unsigned retry);
void burst_write_sdram();
void burst_read_sdram();

// Cycles the default test image through rotations 3, 2, 1, 0 for ever; with oneShotFlag
// non-zero it shows rotation 3 once and returns 0.
int display_test(int argc, char** argv, int oneShotFlag);
