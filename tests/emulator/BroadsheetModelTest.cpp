// The controller model: registers, the host-bus command protocol, the memory port, image loads
// in the four rotations, display updates and the SPI engine.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "BroadsheetModel.h"

namespace {

using emu::BroadsheetModel;
using emu::kPanelBytes;
using emu::kPanelHeight;
using emu::kPanelWidth;

class BroadsheetModelTest : public ::testing::Test {
  protected:
    BroadsheetModelTest()
        : sdram(BroadsheetModel::kSdramSize, 0xFF),
          panel(kPanelBytes, 0xFF),
          flashMemory(emu::SpiFlash::kSize, 0xFF),
          model({&state, sdram.data(), panel.data(), flashMemory.data()}) {
        BroadsheetModel::reset(&state);
    }

    uint16_t readreg(uint16_t reg) {
        model.command(0x0010);
        model.writeData(reg);
        return model.readData();
    }
    void writereg(uint16_t reg, uint16_t value) {
        model.command(0x0011);
        model.writeData(reg);
        model.writeData(value);
    }
    // A command and its parameters, then the wait for HRDY as the tools place it.
    void command(uint16_t code, const std::vector<uint16_t>& params = {}) {
        model.command(code);
        for (uint16_t p : params) {
            model.writeData(p);
        }
        model.waitHostReady();
    }
    // Sends a host image of 480000 pixels through the port in rotation rot, as inkprobe does.
    void loadImage(int rot, const std::vector<uint8_t>& host) {
        writereg(0x0140, static_cast<uint16_t>((readreg(0x0140) & 0xFCFF) | (rot << 8)));
        command(0x0020, {0x0030});
        command(0x0011, {0x0154});
        for (size_t k = 0; k < host.size() / 2; ++k) {
            model.writeData(static_cast<uint16_t>(host[2 * k] | (host[2 * k + 1] << 8)));
        }
        command(0x0023);
    }
    uint8_t image(int x, int y) const { return sdram[y * kPanelWidth + x]; }
    uint8_t shown(int x, int y) const { return panel[y * kPanelWidth + x]; }

    emu::ControllerState state;
    std::vector<uint8_t> sdram;
    std::vector<uint8_t> panel;
    std::vector<uint8_t> flashMemory;
    BroadsheetModel model;
};

TEST_F(BroadsheetModelTest, RegistersStartAtTheirResetValues) {
    struct Case {
        uint16_t reg;
        uint16_t value;
    } cases[] = {
        {0x0000, 0x0100}, {0x0002, 0x0047}, {0x000A, 0x0001}, {0x0010, 0x0003},
        {0x0140, 0x0000}, {0x0154, 0x0000}, {0x0204, 0x0000}, {0x0206, 0x0000},
        {0x0208, 0x0000}, {0x0216, 0x0019}, {0x0354, 0x0000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(readreg(c.reg), c.value) << std::hex << c.reg;
        EXPECT_EQ(BroadsheetModel::resetValue(c.reg), c.value) << std::hex << c.reg;
    }
}

TEST_F(BroadsheetModelTest, WrittenRegistersReadBackExceptReadOnlyOnes) {
    struct Case {
        uint16_t reg;
        uint16_t written;
        uint16_t readBack;
    } cases[] = {
        {0x0140, 0x0123, 0x0123}, {0x0012, 0x2948, 0x2948},
        {0x0006, 0x0001, 0x0001}, {0x0000, 0x1234, 0x0100},
        {0x0002, 0x1234, 0x0047}, {0x0206, 0xFFFF, 0x0000},
        {0x0216, 0x0000, 0x0019}, {0x0358, 0x1111, 0x0000},
        {0x000A, 0x0480, 0x0400},  // bit 7 (busy) always reads clear
        {0x0143, 0x00AA, 0x00AA},  // an odd number names the even register below it
    };
    for (const Case& c : cases) {
        writereg(c.reg, c.written);
        EXPECT_EQ(readreg(c.reg), c.readBack) << std::hex << c.reg;
    }
    EXPECT_EQ(readreg(0x0142), 0x00AA);
}

TEST_F(BroadsheetModelTest, ReadDataWithoutARegisterReadGivesZero) {
    writereg(0x0012, 0x1234);
    EXPECT_EQ(model.readData(), 0);
    model.command(0x0010);
    EXPECT_EQ(model.readData(), 0);  // the register number has not come yet
    model.writeData(0x0012);
    EXPECT_EQ(model.readData(), 0x1234);
    EXPECT_EQ(model.readData(), 0x1234);
    command(0x0028);
    EXPECT_EQ(model.readData(), 0);
}

TEST_F(BroadsheetModelTest, WriteRegisterTakesExactlyTwoWords) {
    command(0x0011, {0x0012, 0x00AB, 0x00CD});
    EXPECT_EQ(readreg(0x0012), 0x00AB);
    EXPECT_EQ(readreg(0x00AB), 0x0000);
}

TEST_F(BroadsheetModelTest, SdramBurstWriteReadsBack) {
    command(0x001D, {0x0000, 0x0000, 0x2000, 0x0000});
    command(0x0011, {0x0154});
    for (uint16_t i = 0; i < 0x2000; ++i) {
        model.writeData(i);
    }
    command(0x001E);
    EXPECT_EQ(readreg(0x0148), 0x2000);
    command(0x001C, {0x0000, 0x0000, 0x2000, 0x0000});
    command(0x0011, {0x0154});
    for (uint16_t i = 0; i < 0x2000; ++i) {
        ASSERT_EQ(model.readData(), i);
    }
    EXPECT_EQ(model.readData(), 0);  // past the count
    command(0x001E);
    EXPECT_EQ(image(0, 0), 0x00);  // the image memory starts at SDRAM address 0
    EXPECT_EQ(image(2, 0), 0x01);
}

TEST_F(BroadsheetModelTest, BurstWrapsInsideTheSdram) {
    // Words past the last byte wrap around to the start.
    command(0x001D, {0xFFFF, 0x001F, 0x0002, 0x0000});  // byte 0x1FFFFF: odd, the last byte
    command(0x0011, {0x0154});
    model.writeData(0x2211);
    model.writeData(0x4433);
    command(0x001E);
    EXPECT_EQ(sdram[BroadsheetModel::kSdramSize - 2], 0x11);
    EXPECT_EQ(sdram[BroadsheetModel::kSdramSize - 1], 0x22);
    EXPECT_EQ(sdram[0], 0x33);
    EXPECT_EQ(sdram[1], 0x44);
}

// Host image pixel (hx, hy) that lands on panel pixel (x, y) of the 800 x 600 window, for each
// rotation (quarter turns clockwise), written out independently of the model's geometry.
struct HostPixel {
    int hx, hy;
};
HostPixel hostPixelAt(int rot, int x, int y) {
    switch (rot) {
        case 0:
            return {x, y};
        case 1:  // host image 600 x 800
            return {y, 799 - x};
        case 2:
            return {799 - x, 599 - y};
        default:
            return {599 - y, x};
    }
}

TEST_F(BroadsheetModelTest, ImageLoadTurnsTheHostImageByTheRotationBits) {
    std::vector<uint8_t> host(480000);
    for (int rot = 0; rot < 4; ++rot) {
        SCOPED_TRACE("rotation " + std::to_string(rot));
        int hostWidth = rot & 1 ? 600 : 800;
        for (size_t i = 0; i < host.size(); ++i) {
            int hx = static_cast<int>(i) % hostWidth;
            int hy = static_cast<int>(i) / hostWidth;
            host[i] = static_cast<uint8_t>(hx * 3 + hy * 7 + rot);
        }
        loadImage(rot, host);
        for (int y = 0; y < 600; ++y) {
            for (int x = 0; x < 800; ++x) {
                HostPixel h = hostPixelAt(rot, x, y);
                ASSERT_EQ(image(x, y), host[h.hy * hostWidth + h.hx]) << x << "," << y;
            }
        }
        EXPECT_EQ(image(800, 0), 0xFF);  // right of the host window: untouched
        EXPECT_EQ(image(1023, 599), 0xFF);
    }
}

TEST_F(BroadsheetModelTest, ImageLoadRotationIsLatchedAtTheLoadCommand) {
    writereg(0x0140, 0x0000);
    command(0x0020, {0x0030});
    writereg(0x0140, 0x0200);  // too late for this load
    command(0x0011, {0x0154});
    model.writeData(0x2211);
    command(0x0023);
    EXPECT_EQ(image(0, 0), 0x11);
    EXPECT_EQ(image(1, 0), 0x22);
    model.writeData(0x0000);  // after the load has ended words are parameters, not pixels
    EXPECT_EQ(image(0, 0), 0x11);
}

TEST_F(BroadsheetModelTest, FullUpdateShowsTheModesLevels) {
    for (int x = 0; x < 256; ++x) {
        sdram[x] = static_cast<uint8_t>(x);
    }
    struct Case {
        int mode;
        uint8_t value;
        uint8_t shown;
    } cases[] = {
        {1, 0x00, 0x00}, {1, 0x7F, 0x00}, {1, 0x80, 0xFF}, {1, 0xFF, 0xFF}, {2, 0x0F, 0x00},
        {2, 0x10, 0x11}, {2, 0x88, 0x88}, {2, 0xF0, 0xFF}, {3, 0x3F, 0x00}, {3, 0x44, 0x55},
        {3, 0x88, 0xAA}, {3, 0xCC, 0xFF}, {0, 0x00, 0xFF}, {0, 0x80, 0xFF},
    };
    for (const Case& c : cases) {
        std::fill(panel.begin(), panel.end(), 0x42);
        command(0x0033, {static_cast<uint16_t>(c.mode << 8)});
        EXPECT_EQ(shown(c.value, 0), c.shown) << "mode " << c.mode << " value " << int(c.value);
        EXPECT_NE(shown(1023, 599), 0x42);  // the whole panel was updated
    }
    std::fill(panel.begin(), panel.end(), 0x42);
    command(0x0033, {0x0700});  // no such waveform mode
    EXPECT_EQ(shown(0x80, 0), 0x42);
}

TEST_F(BroadsheetModelTest, AreaUpdateChangesOnlyItsRectangle) {
    std::fill(sdram.begin(), sdram.begin() + kPanelBytes, 0x00);
    command(0x0034, {0x0200, 10, 20, 109, 69});  // corners inclusive: 100 x 50
    for (int y = 0; y < kPanelHeight; ++y) {
        for (int x = 0; x < kPanelWidth; ++x) {
            bool inside = x >= 10 && x <= 109 && y >= 20 && y <= 69;
            ASSERT_EQ(shown(x, y), inside ? 0x00 : 0xFF) << x << "," << y;
        }
    }
    command(0x0034, {0x0200, 1000, 590, 2000, 2000});  // clipped at the panel's edges
    EXPECT_EQ(shown(1023, 599), 0x00);
    EXPECT_EQ(shown(999, 599), 0xFF);
    command(0x0034, {0x0200, 500, 300, 400, 300});  // x2 before x1: nothing
    EXPECT_EQ(shown(450, 300), 0xFF);
}

TEST_F(BroadsheetModelTest, FrameAreaLoadTurnsTheDriversFrame) {
    // Odd rotations: a frame of 1024 rows of 600 pixels.
    std::vector<uint8_t> frame(kPanelBytes, 0x10);
    frame[0] = 0x01;            // (0, 0)
    frame[599] = 0x02;          // (599, 0)
    frame[1023 * 600] = 0x03;   // (0, 1023)
    frame[5 * 600 + 7] = 0x04;  // (7, 5), outside the area below
    model.loadFrameArea(frame.data(), 1, {0, 0, 600, 1024});
    EXPECT_EQ(image(1023, 0), 0x01);
    EXPECT_EQ(image(1023, 599), 0x02);
    EXPECT_EQ(image(0, 0), 0x03);
    EXPECT_EQ(readreg(0x0140) & 0x0300, 0x0100);

    std::fill(sdram.begin(), sdram.end(), 0xFF);
    frame[10 * 600 + 20] = 0x05;
    model.loadFrameArea(frame.data(), 3, {20, 10, 2, 1});  // (20,10) and (21,10) only
    EXPECT_EQ(image(10, 599 - 20), 0x05);
    EXPECT_EQ(image(10, 599 - 21), 0x10);
    EXPECT_EQ(image(5, 599 - 7), 0xFF);
    EXPECT_EQ(readreg(0x0140) & 0x0300, 0x0300);
}

TEST_F(BroadsheetModelTest, SpiEngineReachesTheFlash) {
    auto select = [&](bool on) { writereg(0x0208, on ? 1 : 0); };
    auto waitSpi = [&]() {
        while (readreg(0x0206) & 0x0008) {
        }
    };
    auto send = [&](uint8_t byte) {
        writereg(0x0202, 0x0100 | byte);
        waitSpi();
    };
    auto receive = [&]() {
        writereg(0x0202, 0x0000);
        waitSpi();
        return static_cast<uint8_t>(readreg(0x0200));
    };
    select(true);  // engine still disabled: nothing reaches the flash
    send(0x9F);
    EXPECT_EQ(receive(), 0x00);
    select(false);

    writereg(0x0204, 0x0039);
    select(true);
    send(0x9F);
    EXPECT_EQ(receive(), 0x20);
    EXPECT_EQ(receive(), 0x20);
    EXPECT_EQ(receive(), 0x14);
    select(false);

    select(true);
    send(0x06);
    select(false);
    select(true);
    for (uint8_t byte : {0x02, 0x00, 0x01, 0x00, 0x12, 0x34}) {
        send(byte);
    }
    select(false);
    EXPECT_EQ(flashMemory[0x100], 0x12);
    EXPECT_EQ(flashMemory[0x101], 0x34);
    EXPECT_EQ(flashMemory[0x102], 0xFF);
}

TEST_F(BroadsheetModelTest, BusyStuckFaultShowsInTheSpiStatus) {
    model.setSpiBusyStuck(true);
    EXPECT_EQ(readreg(0x0206) & 0x0008, 0x0008);
}

TEST_F(BroadsheetModelTest, WaveformInfoCommandReadsTheHeaderFromFlash) {
    for (int i = 0; i < 12; ++i) {
        flashMemory[0x886 + i] = static_cast<uint8_t>(0xA0 + i);
    }
    command(0x0030, {0x0886, 0x0000});
    EXPECT_EQ(readreg(0x0354), 0xA1A0);
    EXPECT_EQ(readreg(0x035A), 0xA7A6);
    EXPECT_EQ(readreg(0x035E), 0xABAA);
}

}  // namespace
