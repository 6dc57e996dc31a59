#include "bs_regdump.h"

#include <cstdio>

#include "bs_access.h"

namespace {

// A register and its label; the label's tabs align the value and are part of the output.
struct RegisterLine {
    unsigned reg;
    const char* label;
};

template <size_t N>
void dump_group(const char* heading, const RegisterLine (&lines)[N]) {
    puts(heading);
    for (const RegisterLine& line : lines) {
        unsigned value = readreg(line.reg);
        printf("%s%04X\n", line.label, value);
    }
}

const RegisterLine kSysConfig[] = {
    {0x0000, "Revision Code (Read Only)\t\t\t"},
    {0x0002, "Product Code (Read Only)\t\t\t"},
    {0x0004, "Config Pin Read Value (Read Only)\t\t"},
    {0x0006, "Power Save Mode (Read/Write)\t\t\t"},
    {0x000A, "System Status (Read/Write)\t\t\t"},
};

const RegisterLine kClkConfig[] = {
    {0x0010, "PLL Configuraion 0 (Read/Write)\t\t\t"},
    {0x0012, "PLL Configuraion 1 (Read/Write)\t\t\t"},
    {0x0014, "PLL Configuraion 2 (Read/Write)\t\t\t"},
    {0x0016, "Clock Configuraion (Read/Write)\t\t\t"},
    {0x0018, "Pixel Clock Configuraion (Read/Write)\t\t"},
    {0x001A, "Thermal Sensor Clock Configuraion (Read/Write)\t"},
};

const RegisterLine kCompConfig[] = {
    {0x0020, "Peripheral Device Configuraion (Read/Write)\t"},
};

const RegisterLine kMemCtrlConfig[] = {
    {0x0100, "SDRAM Configuraion (Read/Write)\t\t\t"},
    {0x0102, "SDRAM Init (Read/Write)\t\t\t\t"},
    {0x0104, "SDRAM Status Trigger (Read/Write)\t\t"},
    {0x0106, "SDRAM Refresh Clock (Read/Write)\t\t"},
    {0x0108, "SDRAM Read Data Tap Delay Select (Read/Write)\t"},
    {0x010A, "SDRAM Extended Mode Configuration (Read/Write)\t"},
};

const RegisterLine kHostIfConfig[] = {
    {0x0140, "Host Memory Access Configuration and Status (Read/Write)\t"},
    {0x0144, "Host Raw Memory Access Address 0 (Read/Write)\t"},
    {0x0146, "Host Raw Memory Access Address 1 (Read/Write)\t"},
    {0x0148, "Host Raw Memory Access Count 0 (Read/Write)\t"},
    {0x014A, "Host Raw Memory Access Count 1 (Read/Write)\t"},
    {0x014C, "Packed Pixel Rectangular X-Start (Read/Write)\t"},
    {0x014E, "Packed Pixel Rectangular Y-Start (Read/Write)\t"},
    {0x0150, "Packed Pixel Rectangular Width (Read/Write)\t"},
    {0x0152, "Packed Pixel Rectangular Height (Read/Write)\t"},
    {0x0154, "Host Memory Access Port (Read/Write)\t\t"},
    {0x0156, "Host Memory Checksum (Read/Write)\t\t"},
};

const RegisterLine kSpiConfig[] = {
    {0x0200, "SPI Flash Read Data (Read Only)\t\t\t"},
    {0x0204, "SPI Flash Control (Read/Write)\t\t\t"},
    {0x0206, "SPI Flash Status (Read Only)\t\t\t"},
    {0x0208, "SPI Flash Chip Select Control (Read/Write)\t"},
};

const RegisterLine kI2cConfig[] = {
    {0x0210, "I2C Thermal Sensor Configuration (Read/Write)\t"},
    {0x0212, "I2C Thermal Sensor Status (Read Only)\t\t"},
    {0x0216, "I2C Thermal Sensor Temperrature Value (Read Only)\t"},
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
