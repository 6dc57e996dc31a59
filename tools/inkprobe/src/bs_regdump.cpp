/*
 * Prints the controller's registers in named groups on standard output. Each group is a constant
 * table of register and label pairs, and each public function hands its table and heading to
 * dump_group, which reads the registers one by one through readreg. The functions share no state
 * of their own, so they can be called singly and in any order.
 */
#include "bs_regdump.h"

#include <cstdio>

#include "bs_access.h"

namespace {

// A register and its label; the label's tabs align the value and are part of the output.
struct RegisterLine {
    unsigned reg;
    // Printed directly before the value with nothing between them, so the label has to bring its
    // own spacing.
    const char* label;
};

// Taking the table by reference lets the compiler deduce N, 5 for kSysConfig, so a table needs
// neither a separate count nor an end mark. A new row is printed without further changes.
template <size_t N>
void dump_group(const char* heading, const RegisterLine (&lines)[N]) {
    // The headings start with a line break and puts adds one at the end, which sets a blank line
    // before each group.
    puts(heading);
    for (const RegisterLine& line : lines) {
        // readreg sends a command of its own, so a dump must not run between another sequence's
        // command and its data words.
        unsigned value = readreg(line.reg);
        // Four digits are the minimum, not a limit: 0x5 prints as 0005, but a failed read comes
        // back as -1 and prints as FFFFFFFF.
        printf("%s%04X\n", line.label, value);
    }
}

// Row order is both read order and print order. With tab stops of 8, a label of 25 characters
// needs three tabs and one of 33 needs two to put the value at column 48.
const RegisterLine kSysConfig[] = {
    {REG_REVISION, "Revision Code (Read Only)\t\t\t"},
    {REG_PRODUCT, "Product Code (Read Only)\t\t\t"},
    {REG_CONFIG_PINS, "Config Pin Read Value (Read Only)\t\t"},
    {REG_POWER_SAVE, "Power Save Mode (Read/Write)\t\t\t"},
    {REG_SYS_STATUS, "System Status (Read/Write)\t\t\t"},
};

const RegisterLine kClkConfig[] = {
    {REG_PLL_CONF0, "PLL Configuraion 0 (Read/Write)\t\t\t"},
    {REG_PLL_CONF1, "PLL Configuraion 1 (Read/Write)\t\t\t"},
    {REG_PLL_CONF2, "PLL Configuraion 2 (Read/Write)\t\t\t"},
    {REG_CLOCK_CONF, "Clock Configuraion (Read/Write)\t\t\t"},
    {REG_PIXEL_CLOCK_CONF, "Pixel Clock Configuraion (Read/Write)\t\t"},
    {REG_THERMAL_CLOCK_CONF, "Thermal Sensor Clock Configuraion (Read/Write)\t"},
};

const RegisterLine kCompConfig[] = {
    {REG_PERIPHERAL_CONF, "Peripheral Device Configuraion (Read/Write)\t"},
};

const RegisterLine kMemCtrlConfig[] = {
    {REG_SDRAM_CONF, "SDRAM Configuraion (Read/Write)\t\t\t"},
    {REG_SDRAM_INIT, "SDRAM Init (Read/Write)\t\t\t\t"},
    {REG_SDRAM_STATUS_TRIGGER, "SDRAM Status Trigger (Read/Write)\t\t"},
    {REG_SDRAM_REFRESH_CLOCK, "SDRAM Refresh Clock (Read/Write)\t\t"},
    {REG_SDRAM_READ_TAP_DELAY, "SDRAM Read Data Tap Delay Select (Read/Write)\t"},
    {REG_SDRAM_EXT_MODE_CONF, "SDRAM Extended Mode Configuration (Read/Write)\t"},
};

// The first label is 56 characters long, so its single tab puts the value at column 64 instead of
// 48.
const RegisterLine kHostIfConfig[] = {
    {REG_HOST_MEM_CONF, "Host Memory Access Configuration and Status (Read/Write)\t"},
    {REG_HOST_RAW_ADDR0, "Host Raw Memory Access Address 0 (Read/Write)\t"},
    {REG_HOST_RAW_ADDR1, "Host Raw Memory Access Address 1 (Read/Write)\t"},
    {REG_HOST_RAW_COUNT0, "Host Raw Memory Access Count 0 (Read/Write)\t"},
    {REG_HOST_RAW_COUNT1, "Host Raw Memory Access Count 1 (Read/Write)\t"},
    {REG_PACKED_X_START, "Packed Pixel Rectangular X-Start (Read/Write)\t"},
    {REG_PACKED_Y_START, "Packed Pixel Rectangular Y-Start (Read/Write)\t"},
    {REG_PACKED_WIDTH, "Packed Pixel Rectangular Width (Read/Write)\t"},
    {REG_PACKED_HEIGHT, "Packed Pixel Rectangular Height (Read/Write)\t"},
    {REG_HOST_MEM_PORT, "Host Memory Access Port (Read/Write)\t\t"},
    {REG_HOST_MEM_CHECKSUM, "Host Memory Checksum (Read/Write)\t\t"},
};

const RegisterLine kSpiConfig[] = {
    {REG_SPI_READ_DATA, "SPI Flash Read Data (Read Only)\t\t\t"},
    {REG_SPI_CONTROL, "SPI Flash Control (Read/Write)\t\t\t"},
    {REG_SPI_STATUS, "SPI Flash Status (Read Only)\t\t\t"},
    {REG_SPI_CHIP_SELECT, "SPI Flash Chip Select Control (Read/Write)\t"},
};

const RegisterLine kI2cConfig[] = {
    {REG_I2C_THERMAL_CONF, "I2C Thermal Sensor Configuration (Read/Write)\t"},
    {REG_I2C_THERMAL_STATUS, "I2C Thermal Sensor Status (Read Only)\t\t"},
    {REG_I2C_THERMAL_VALUE, "I2C Thermal Sensor Temperrature Value (Read Only)\t"},
};

}  // namespace

void read_sysconfig() {
    dump_group("\n<System Configuration Registers>", kSysConfig);
}

void read_clkconfig() {
    dump_group("\n<Clock Configuration Registers>", kClkConfig);
}

void read_compconfig() {
    dump_group("\n<Component Configuration Registers>", kCompConfig);
}

void read_memctrlconfig() {
    dump_group("\n<Memory Controller Configuration Registers>", kMemCtrlConfig);
}

void read_hostifconfig() {
    dump_group("\n<Host Interface Memory Access Configuration Registers>", kHostIfConfig);
}

void read_spiconfig() {
    dump_group("\n<SPI Flash Memory Interface>", kSpiConfig);
}

void read_i2cconfig() {
    dump_group("\n<I2C Thermal Sensor Interface>", kI2cConfig);
}
