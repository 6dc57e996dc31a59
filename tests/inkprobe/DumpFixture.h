/*
 * Holds the expected text of the register dump as data that tests can walk. Each array lists one
 * group's registers by rising number, and group() joins an array with its heading and length to
 * make an entry of kGroups. The labels stand for printed output, so their spelling and tabs are
 * part of what is compared and must change only together with the tools.
 */
#pragma once

// The register dump as the controller tools print it: every group's heading and, per register,
// the text before its value (tabs included).

#include <cstddef>

namespace inkprobe_test {

// One register of the dump: its number and its line as printed before the value.
struct DumpLine {
    unsigned reg;
    const char* label;
};

// The arrays carry no explicit length; group() takes it from the type, so a register can be added
// without touching a count.
inline const DumpLine kSys[] = {
    {0x0000, "Revision Code (Read Only)\t\t\t"},
    {0x0002, "Product Code (Read Only)\t\t\t"},
    {0x0004, "Config Pin Read Value (Read Only)\t\t"},
    {0x0006, "Power Save Mode (Read/Write)\t\t\t"},
    {0x000A, "System Status (Read/Write)\t\t\t"},
};
inline const DumpLine kClk[] = {
    {0x0010, "PLL Configuraion 0 (Read/Write)\t\t\t"},
    {0x0012, "PLL Configuraion 1 (Read/Write)\t\t\t"},
    {0x0014, "PLL Configuraion 2 (Read/Write)\t\t\t"},
    {0x0016, "Clock Configuraion (Read/Write)\t\t\t"},
    {0x0018, "Pixel Clock Configuraion (Read/Write)\t\t"},
    {0x001A, "Thermal Sensor Clock Configuraion (Read/Write)\t"},
};
// A single register still needs an array, since group() accepts nothing else.
inline const DumpLine kComp[] = {{0x0020, "Peripheral Device Configuraion (Read/Write)\t"}};
inline const DumpLine kMem[] = {
    {0x0100, "SDRAM Configuraion (Read/Write)\t\t\t"},
    {0x0102, "SDRAM Init (Read/Write)\t\t\t\t"},
    {0x0104, "SDRAM Status Trigger (Read/Write)\t\t"},
    {0x0106, "SDRAM Refresh Clock (Read/Write)\t\t"},
    {0x0108, "SDRAM Read Data Tap Delay Select (Read/Write)\t"},
    {0x010A, "SDRAM Extended Mode Configuration (Read/Write)\t"},
};
// The numbers are not evenly spaced: 0x0140 is followed by 0x0144. Code that uses a table has to
// read each reg instead of counting up by two.
inline const DumpLine kHost[] = {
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
// 0x0202 is not in the list, so the dump is not expected to show it between 0x0200 and 0x0204.
inline const DumpLine kSpi[] = {
    {0x0200, "SPI Flash Read Data (Read Only)\t\t\t"},
    {0x0204, "SPI Flash Control (Read/Write)\t\t\t"},
    {0x0206, "SPI Flash Status (Read Only)\t\t\t"},
    {0x0208, "SPI Flash Chip Select Control (Read/Write)\t"},
};
inline const DumpLine kI2c[] = {
    {0x0210, "I2C Thermal Sensor Configuration (Read/Write)\t"},
    {0x0212, "I2C Thermal Sensor Status (Read Only)\t\t"},
    {0x0216, "I2C Thermal Sensor Temperrature Value (Read Only)\t"},
};

// The groups in the order of the register map; inkreg "d" prints the first six.
struct DumpGroup {
    // Both pointers refer to data that lives as long as the program, so a DumpGroup owns nothing
    // and can be copied freely.
    const char* heading;
    const DumpLine* lines;
    size_t count;
};

// Taking the array by reference keeps its length in the type: kSys gives N = 5 and kComp gives 1.
// A pointer parameter would lose it.
template <size_t N>
DumpGroup group(const char* heading, const DumpLine (&lines)[N]) {
    return {heading, lines, N};
}

// The order is part of the fixture: a group inserted before the last one would change which six
// come first.
inline const DumpGroup kGroups[] = {
    group("<System Configuration Registers>", kSys),
    group("<Clock Configuration Registers>", kClk),
    group("<Component Configuration Registers>", kComp),
    group("<Memory Controller Configuration Registers>", kMem),
    group("<Host Interface Memory Access Configuration Registers>", kHost),
    group("<SPI Flash Memory Interface>", kSpi),
    group("<I2C Thermal Sensor Interface>", kI2c),
};

}  // namespace inkprobe_test
