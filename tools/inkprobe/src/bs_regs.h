#pragma once

// Broadsheet controller: host-interface command codes, registers (16 bits wide, even byte
// numbers) and the register bits and values the tools use.

// Command codes.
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

// Parameter of BS_CMD_LD_IMG in every image load.
enum : unsigned { BS_LD_IMG_ARG = 0x0030 };

// Registers.
enum : unsigned {
    // System configuration
    REG_REVISION = 0x0000,
    REG_PRODUCT = 0x0002,
    REG_CONFIG_PINS = 0x0004,
    REG_POWER_SAVE = 0x0006,
    REG_SYS_CTRL = 0x0008,
    REG_SYS_STATUS = 0x000A,
    // Clock configuration
    REG_PLL_CONF0 = 0x0010,
    REG_PLL_CONF1 = 0x0012,
    REG_PLL_CONF2 = 0x0014,
    REG_CLOCK_CONF = 0x0016,
    REG_PIXEL_CLOCK_CONF = 0x0018,
    REG_THERMAL_CLOCK_CONF = 0x001A,
    // Component configuration
    REG_PERIPHERAL_CONF = 0x0020,
    // Memory controller
    REG_SDRAM_CONF = 0x0100,
    REG_SDRAM_INIT = 0x0102,
    REG_SDRAM_STATUS_TRIGGER = 0x0104,
    REG_SDRAM_REFRESH_CLOCK = 0x0106,
    REG_SDRAM_READ_TAP_DELAY = 0x0108,
    REG_SDRAM_EXT_MODE_CONF = 0x010A,
    // Host interface memory access
    REG_HOST_MEM_CONF = 0x0140,
    REG_HOST_RAW_ADDR0 = 0x0144,
    REG_HOST_RAW_ADDR1 = 0x0146,
    REG_HOST_RAW_COUNT0 = 0x0148,
    REG_HOST_RAW_COUNT1 = 0x014A,
    REG_PACKED_X_START = 0x014C,
    REG_PACKED_Y_START = 0x014E,
    REG_PACKED_WIDTH = 0x0150,
    REG_PACKED_HEIGHT = 0x0152,
    REG_HOST_MEM_PORT = 0x0154,  // a port stream after BS_CMD_WR_REG with it
    REG_HOST_MEM_CHECKSUM = 0x0156,
    // SPI flash interface
    REG_SPI_READ_DATA = 0x0200,
    REG_SPI_WRITE_DATA = 0x0202,
    REG_SPI_CONTROL = 0x0204,
    REG_SPI_STATUS = 0x0206,
    REG_SPI_CHIP_SELECT = 0x0208,
    // I2C thermal sensor interface
    REG_I2C_THERMAL_CONF = 0x0210,
    REG_I2C_THERMAL_STATUS = 0x0212,
    REG_I2C_THERMAL_VALUE = 0x0216,
    // Waveform header words, filled by BS_CMD_RD_WFM_INFO (0x035A is not used)
    REG_WFM_HEADER0 = 0x0354,
    REG_WFM_HEADER1 = 0x0356,
    REG_WFM_HEADER2 = 0x0358,
    REG_WFM_HEADER3 = 0x035C,
    REG_WFM_HEADER4 = 0x035E,
};

// Register bits and values.
enum : unsigned {
    SYS_STATUS_I2S_BUSY = 0x0080,  // REG_SYS_STATUS bit 7
    HOST_MEM_ROTATION_SHIFT = 8,   // REG_HOST_MEM_CONF bits 9 and 8: the rotation
    HOST_MEM_ROTATION_CLEAR = 0xFCFF,
    SPI_CONTROL_SETUP = 0x0039,  // REG_SPI_CONTROL before any flash access
    SPI_CHIP_SELECT_ON = 0x0001,
    SPI_CHIP_SELECT_OFF = 0x0000,
    SPI_WRITE_SEND = 0x0100,     // REG_SPI_WRITE_DATA: shift bits 7 to 0 out
    SPI_WRITE_RECEIVE = 0x0000,  // REG_SPI_WRITE_DATA: clock one byte in
    SPI_STATUS_BUSY = 0x0008,    // REG_SPI_STATUS bit 3: a byte transfer in progress
};
