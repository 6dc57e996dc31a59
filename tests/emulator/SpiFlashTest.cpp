// The SPI NOR flash model: identification, status bits, write enable, read, page program,
// chip erase and the two flash faults.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "SpiFlash.h"

namespace {

using emu::SpiFlash;

class SpiFlashTest : public ::testing::Test {
  protected:
    SpiFlashTest() : memory(SpiFlash::kSize, 0xFF), flash(memory.data(), &state) {
        SpiFlash::reset(&state);
    }

    // One chip-select cycle; returns what the chip drove back for every byte.
    std::vector<uint8_t> cycle(const std::vector<uint8_t>& out) {
        std::vector<uint8_t> in;
        flash.select();
        for (uint8_t byte : out) {
            in.push_back(flash.transfer(byte));
        }
        flash.deselect();
        return in;
    }
    uint8_t readStatus() { return cycle({0x05, 0x00})[1]; }
    void writeEnable() { cycle({0x06}); }
    // Page program at a byte address, without write enable.
    void program(uint32_t address, const std::vector<uint8_t>& data) {
        std::vector<uint8_t> out = {0x02, uint8_t(address >> 16), uint8_t(address >> 8),
                                    uint8_t(address)};
        out.insert(out.end(), data.begin(), data.end());
        cycle(out);
    }
    std::vector<uint8_t> read(uint32_t address, size_t count) {
        std::vector<uint8_t> out = {0x03, uint8_t(address >> 16), uint8_t(address >> 8),
                                    uint8_t(address)};
        out.resize(out.size() + count, 0x00);
        std::vector<uint8_t> in = cycle(out);
        return std::vector<uint8_t>(in.begin() + 4, in.end());
    }
    // Polls the status until WIP clears; returns the number of reads that showed it set.
    int waitReady(int limit = 100) {
        for (int busy = 0; busy < limit; ++busy) {
            if (!(readStatus() & SpiFlash::kWip)) {
                return busy;
            }
        }
        return limit;
    }

    std::vector<uint8_t> memory;
    emu::SpiFlashState state;
    SpiFlash flash;
};

TEST_F(SpiFlashTest, IdentificationGivesManufacturerTypeAndCapacity) {
    std::vector<uint8_t> in = cycle({0x9F, 0, 0, 0, 0});
    EXPECT_EQ(in[1], 0x20);
    EXPECT_EQ(in[2], 0x20);
    EXPECT_EQ(in[3], 0x14);  // 2^20 bytes, the model's size
    EXPECT_EQ(1u << in[3], SpiFlash::kSize);
    EXPECT_EQ(in[4], 0xFF);
}

TEST_F(SpiFlashTest, WriteEnableLatchIsSetByWrenAndClearedByWrdi) {
    EXPECT_EQ(readStatus(), 0x00);
    writeEnable();
    EXPECT_EQ(readStatus(), SpiFlash::kWel);
    cycle({0x04});
    EXPECT_EQ(readStatus(), 0x00);
}

TEST_F(SpiFlashTest, ProgramOnlyClearsBits) {
    writeEnable();
    program(0x1000, {0xF0, 0x3C});
    waitReady();
    writeEnable();
    program(0x1000, {0x0F, 0xFF});
    waitReady();
    EXPECT_EQ(read(0x1000, 3), (std::vector<uint8_t>{0x00, 0x3C, 0xFF}));
}

TEST_F(SpiFlashTest, ProgramWithoutWriteEnableChangesNothing) {
    program(0x0000, {0x00, 0x00});
    EXPECT_EQ(readStatus(), 0x00);  // no program cycle started
    EXPECT_EQ(read(0x0000, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
    writeEnable();
    cycle({0x04});
    program(0x0000, {0x00});
    EXPECT_EQ(memory[0], 0xFF);
}

TEST_F(SpiFlashTest, ProgramWrapsInsideItsPage) {
    std::vector<uint8_t> data(32);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i);
    }
    writeEnable();
    program(0x01F0, data);  // offset 0xF0 of page 1: 16 bytes to its end, 16 from its start
    waitReady();
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(memory[0x01F0 + i], i);
        EXPECT_EQ(memory[0x0100 + i], 16 + i);
    }
    EXPECT_EQ(memory[0x0110], 0xFF);  // bytes that were not sent keep their value
    EXPECT_EQ(memory[0x0200], 0xFF);  // the next page is untouched
    EXPECT_EQ(memory[0x00FF], 0xFF);
}

TEST_F(SpiFlashTest, MoreThanAPageKeepsTheLastBytesSent) {
    std::vector<uint8_t> data(256, 0xFF);
    data.push_back(0x5A);  // the 257th byte goes to offset 0 again
    data[1] = 0x11;
    writeEnable();
    program(0x0300, data);
    waitReady();
    EXPECT_EQ(memory[0x0300], 0x5A);
    EXPECT_EQ(memory[0x0301], 0x11);
}

TEST_F(SpiFlashTest, ChipEraseNeedsWriteEnableAndSetsEveryByte) {
    writeEnable();
    program(0x0000, {0x00});
    waitReady();
    memory[SpiFlash::kSize - 1] = 0x12;
    cycle({0xC7});
    EXPECT_EQ(memory[0], 0x00);
    writeEnable();
    cycle({0xC7});
    waitReady();
    for (uint32_t at : {0u, 1u, SpiFlash::kSize / 2, SpiFlash::kSize - 1}) {
        EXPECT_EQ(memory[at], 0xFF) << at;
    }
}

TEST_F(SpiFlashTest, WipIsHeldForAFewStatusReadsThenClearsWithWel) {
    struct Case {
        const char* what;
        std::vector<uint8_t> command;
        int busyReads;
    } cases[] = {
        {"page program", {0x02, 0x00, 0x00, 0x00, 0x00}, int(SpiFlash::kProgramStatusReads)},
        {"chip erase", {0xC7}, int(SpiFlash::kEraseStatusReads)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeEnable();
        cycle(c.command);
        EXPECT_EQ(readStatus(), SpiFlash::kWip | SpiFlash::kWel);
        EXPECT_EQ(waitReady(), c.busyReads - 1);
        EXPECT_EQ(readStatus(), 0x00);
    }
}

TEST_F(SpiFlashTest, CommandsOtherThanStatusAreIgnoredWhileBusy) {
    memory[0x10] = 0x77;
    writeEnable();
    cycle({0xC7});
    EXPECT_EQ(read(0x10, 1)[0], 0xFF);  // a busy chip drives nothing
    writeEnable();
    program(0x20, {0x00});
    waitReady();
    EXPECT_EQ(readStatus(), 0x00);  // the enable during the erase was ignored
    EXPECT_EQ(memory[0x20], 0xFF);
}

TEST_F(SpiFlashTest, ReadStreamsAndWrapsAtTheEndOfTheChip) {
    memory[SpiFlash::kSize - 1] = 0xAB;
    memory[0] = 0xCD;
    memory[1] = 0xEF;
    EXPECT_EQ(read(SpiFlash::kSize - 1, 3), (std::vector<uint8_t>{0xAB, 0xCD, 0xEF}));
    EXPECT_EQ(read(0xF00000 | 0x000001, 1)[0], 0xEF);  // address bits above the size ignored
}

TEST_F(SpiFlashTest, BytesOutsideASelectCycleReachNothing) {
    EXPECT_EQ(flash.transfer(0x06), 0xFF);
    EXPECT_EQ(readStatus(), 0x00);
}

TEST_F(SpiFlashTest, WipStuckNeverClears) {
    flash.setWipStuck(true);
    writeEnable();
    program(0x0000, {0x00});
    EXPECT_EQ(waitReady(50), 50);
    EXPECT_EQ(memory[0], 0x00);  // the data went in; only the status lies
}

TEST_F(SpiFlashTest, StuckBitStaysOneWhateverIsProgrammed) {
    flash.setStuckBit(0x0105, 3);
    writeEnable();
    program(0x0100, std::vector<uint8_t>(256, 0x00));
    waitReady();
    EXPECT_EQ(memory[0x0105], 0x08);
    EXPECT_EQ(memory[0x0104], 0x00);
    flash.setStuckBit(0, -1);  // cleared: the bit programs again
    writeEnable();
    program(0x0105, {0x00});
    waitReady();
    EXPECT_EQ(memory[0x0105], 0x00);
}

}  // namespace
