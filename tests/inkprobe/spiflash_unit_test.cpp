// SPI engine, flash operations, controller set-up and flashwrite against a simulated controller
// with a NOR flash behind its SPI engine.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "FakeBroadsheet.h"
#include "TempDir.h"
#include "TestData.h"
#include "bs_spiflash.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Chip-select cycles reduced to the bytes shifted out (a status poll is {0x05}).
std::vector<Bytes> cycleCodes(const FakeBroadsheet& bs, size_t from = 0, size_t limit = 4) {
    // Skips the first from cycles, so a test can look at one operation alone. The default limit of
    // 4 keeps a command byte and a three-byte address: a page program of 260 bytes becomes {0x02,
    // 0x00, page, 0x00}. The min() covers shorter cycles such as {0x06}.
    std::vector<Bytes> codes;
    for (size_t i = from; i < bs.cycles.size(); ++i) {
        const Bytes& out = bs.cycles[i].out;
        codes.emplace_back(out.begin(),
                           out.begin() + static_cast<long>(std::min(limit, out.size())));
    }
    return codes;
}

class SpiFlash : public testing::Test {
  protected:
    // The timeout flag outlives a single call and stops further transfers while it is set.
    // Clearing it on both sides keeps one test's timeout from silencing the next test.
    void SetUp() override { clear_spi_timeout(); }
    void TearDown() override { clear_spi_timeout(); }
};

TEST_F(SpiFlash, ByteTransfersUseTheEngineRegisters) {
    FakeBroadsheet bs;
    write_spi_byte(0x1A5);  // only the low 8 bits go out
    // The data byte 0xA5 goes out with 0x0100 set beside it. The transfer that only fetches a byte
    // writes 0x0000 instead, without that bit.
    EXPECT_EQ(bs.reg_writes, (std::vector<std::pair<unsigned, unsigned>>{{0x0202, 0x01A5}}));
    EXPECT_EQ(bs.reg_reads, (std::vector<unsigned>{0x0206}));

    bs.reg_writes.clear();
    bs.reg_reads.clear();
    bs.regs[0x0200] = 0x00C3;
    EXPECT_EQ(read_spi_byte(), 0xC3);  // the value of register 0x0200
    EXPECT_EQ(bs.reg_writes, (std::vector<std::pair<unsigned, unsigned>>{{0x0202, 0x0000}}));
    // The order matters: the status register 0x0206 is read first, and the data register 0x0200
    // only once the transfer is no longer busy.
    EXPECT_EQ(bs.reg_reads, (std::vector<unsigned>{0x0206, 0x0200}));
}

TEST_F(SpiFlash, ChipEraseEnablesOncePollsAndDisables) {
    FakeBroadsheet bs;
    // Starting from all zeros makes the erase visible, since every byte has to change to 0xFF.
    bs.flash.assign(bs.flash.size(), 0x00);
    bs.wip_polls_after_write = 2;
    EXPECT_EQ(erase_flash(), 0);
    // Write enable, chip erase, status polls, write disable. Two polls find the flash busy and a
    // third finds it ready, hence three {0x05} cycles.
    EXPECT_EQ(cycleCodes(bs), (std::vector<Bytes>{{0x06}, {0xC7}, {0x05}, {0x05}, {0x05}, {0x04}}));
    EXPECT_EQ(bs.flash, Bytes(65536, 0xFF));
}

TEST_F(SpiFlash, PageProgramCyclesAndReadBack) {
    FakeBroadsheet bs;
    bs.wip_polls_after_write = 1;
    // The length 513 is rounded up to three whole pages, so the source must hold 3 * 256 = 768
    // bytes, not just 513.
    std::string data = inkprobe_test::randomBytes(768, 7);
    Bytes image(data.begin(), data.end());
    ASSERT_EQ(write_flash(image.data(), 513), 0);

    std::vector<Bytes> expected;
    // Every page needs its own write enable before the program command. With wip_polls_after_write
    // at 1, one poll sees the flash busy and the next sees it ready.
    for (uint8_t page = 0; page < 3; ++page) {
        expected.push_back({0x06});
        expected.push_back({0x02, 0x00, page, 0x00});
        expected.push_back({0x05});
        expected.push_back({0x05});
    }
    // Write disable is sent once, after the last page.
    expected.push_back({0x04});
    EXPECT_EQ(cycleCodes(bs), expected);
    // Each page takes four cycles, so page 1 starts at index 4 with its write enable and its
    // program command is at index 5.
    const Bytes& page1 = bs.cycles[5].out;
    ASSERT_EQ(page1.size(), 4u + 256u);
    EXPECT_EQ(Bytes(page1.begin() + 4, page1.end()),
              Bytes(image.begin() + 256, image.begin() + 512));
    EXPECT_EQ(Bytes(bs.flash.begin(), bs.flash.begin() + 768), image);

    Bytes back(768, 0);
    size_t first = bs.cycles.size();
    // Reading rounds up as well: 600 bytes become three pages, and the destination is filled to
    // 768 bytes.
    ASSERT_EQ(read_flash(back.data(), 600), 0);
    EXPECT_EQ(back, image);
    EXPECT_EQ(cycleCodes(bs, first),
              (std::vector<Bytes>{{0x03, 0, 0, 0}, {0x03, 0, 1, 0}, {0x03, 0, 2, 0}}));
    EXPECT_EQ(bs.cycles[first].reads, 256);
}

TEST_F(SpiFlash, LengthsSelectWholePages) {
    struct Case {
        int len;
        size_t pages;
    };
    // Zero and negative lengths touch no page. Otherwise the count is the length divided by 256,
    // rounded up: 2182 is 8 * 256 + 134, so it takes 9 pages.
    const Case cases[] = {{0, 0}, {-5, 0}, {1, 1}, {256, 1}, {257, 2}, {2182, 9}, {65536, 256}};
    static uint8_t buf[65536];
    for (const Case& c : cases) {
        FakeBroadsheet bs;
        ASSERT_EQ(read_flash(buf, c.len), 0);
        EXPECT_EQ(bs.cycles.size(), c.pages) << c.len;
        if (c.pages == 256) {
            // The last page starts at 0xFF00, which shows that the page number reaches 255 in the
            // middle address byte without spilling over.
            EXPECT_EQ(cycleCodes(bs).back(), (Bytes{0x03, 0x00, 0xFF, 0x00}));
        }
    }
}

TEST_F(SpiFlash, ReadIdPrintsThreeBytes) {
    FakeBroadsheet bs;
    testing::internal::CaptureStdout();
    EXPECT_EQ(read_flashid(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\n<Read ID from SPI Flash Memory Interface>\n"
              "Flash Mnufacturer ID\t0x20\nMemory Type\t\t0x20\nMemory Capacity\t\t0x11\n");
    EXPECT_EQ(cycleCodes(bs), (std::vector<Bytes>{{0x9F}}));
    // One command byte is followed by three reads within the same chip-select cycle, one for each
    // printed line.
    EXPECT_EQ(bs.cycles[0].reads, 3);
}

// The waits run on simulated time: each driver request takes 1 ms of a frozen monotonic clock.
TEST_F(SpiFlash, StuckBitsEndTheWaitsWithAMessage) {
    {
        FrozenMonotonicClock clock(1);
        FakeBroadsheet bs;
        bs.busy_stuck = true;
        testing::internal::CaptureStderr();
        EXPECT_EQ(erase_flash(), -1);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("SPI transfer"), std::string::npos) << err;
        EXPECT_TRUE(spi_timed_out());
        // After the first byte gave up no further byte goes out.
        size_t byteWrites = 0;
        // Register 0x0202 starts a byte transfer, so its writes count the bytes sent. A count
        // above 1 would mean the erase went on after the timeout.
        for (const auto& w : bs.reg_writes) {
            byteWrites += w.first == 0x0202;
        }
        EXPECT_EQ(byteWrites, 1u);
        EXPECT_EQ(bs.regs[0x0208], 0u) << "chip left selected";
        // 1 s of status polls, then a few chip-select writes.
        EXPECT_GE(clock.elapsed_ms(), 1000);
        EXPECT_LE(clock.elapsed_ms(), 1050);
    }
    // Without this the flag from the first block would still be set, and the second block would
    // never get as far as polling the flash.
    clear_spi_timeout();
    {
        FrozenMonotonicClock clock(1);
        FakeBroadsheet bs;
        // Here the byte transfers work and only the flash stays busy, so the longer bound of 60 s
        // applies instead of the 1 s bound for a single transfer.
        bs.wip_stuck = true;
        testing::internal::CaptureStderr();
        EXPECT_EQ(erase_flash(), -1);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("flash write/erase"), std::string::npos) << err;
        // The last cycle is a status poll, which shows that no write disable follows a wait that
        // gave up.
        EXPECT_EQ(cycleCodes(bs).back(), Bytes{0x05});
        EXPECT_EQ(bs.regs[0x0208], 0u);
        EXPECT_GE(clock.elapsed_ms(), 60000);
        EXPECT_LE(clock.elapsed_ms(), 60100);
    }
}

// A page program whose write-in-progress bit never clears ends the programming at that page:
// no further page and no write disable.
TEST_F(SpiFlash, StuckPageProgramStopsTheWrite) {
    FrozenMonotonicClock clock(1);
    FakeBroadsheet bs;
    bs.wip_stuck = true;
    Bytes image(768, 0x5A);
    testing::internal::CaptureStderr();
    EXPECT_EQ(write_flash(image.data(), 513), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("flash write/erase"), std::string::npos) << err;
    std::vector<Bytes> codes = cycleCodes(bs);
    ASSERT_GE(codes.size(), 3u);
    EXPECT_EQ(codes[0], Bytes{0x06});
    EXPECT_EQ(codes[1], (Bytes{0x02, 0x00, 0x00, 0x00}));
    for (size_t i = 2; i < codes.size(); ++i) {
        // At 21 ms per poll, 60 s makes well over 2000 cycles. ASSERT stops at the first wrong one
        // instead of reporting each.
        ASSERT_EQ(codes[i], Bytes{0x05}) << "cycle " << i << " after the stuck page";
    }
    EXPECT_EQ(bs.regs[0x0208], 0u) << "chip left selected";
    EXPECT_GE(clock.elapsed_ms(), 60000);
}

// A bit that clears shortly before its bound ends the wait normally.
TEST_F(SpiFlash, BitsClearingWithinTheBoundsAreWaitedFor) {
    {
        FrozenMonotonicClock clock(1);
        FakeBroadsheet bs;
        bs.busy_reads_per_transfer = 300;  // 3 requests per status read: 900 ms
        write_spi_byte(0x06);
        EXPECT_FALSE(spi_timed_out());
        EXPECT_GE(clock.elapsed_ms(), 900);
        EXPECT_LT(clock.elapsed_ms(), 1000);
    }
    {
        FrozenMonotonicClock clock(1);
        FakeBroadsheet bs;
        // One poll is seven register accesses of three requests each: select, send 0x05 and check
        // busy, start the reply byte, check busy and fetch it, deselect.
        bs.wip_polls_after_write = 2500;  // 21 requests per status poll: 52.5 s
        testing::internal::CaptureStderr();
        EXPECT_EQ(erase_flash(), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_FALSE(spi_timed_out());
        EXPECT_EQ(cycleCodes(bs).back(), Bytes{0x04}) << "the erase ends with write disable";
        EXPECT_GE(clock.elapsed_ms(), 52500);
        EXPECT_LT(clock.elapsed_ms(), 60000);
    }
}

TEST_F(SpiFlash, SetUpSequences) {
    {
        FakeBroadsheet bs;
        sw_init();
        EXPECT_EQ(bs.reg_writes, (std::vector<std::pair<unsigned, unsigned>>{{0x0008, 0x0001},
                                                                             {0x0010, 0x0003},
                                                                             {0x0014, 0x0050},
                                                                             {0x0012, 0x2948},
                                                                             {0x0006, 0x0000},
                                                                             {0x0016, 0x0000},
                                                                             {0x000A, 0x0400}}));
        EXPECT_EQ(bs.requests.back(), (BusRequest{0xFE04, 3}));
        // Seven register writes of three requests each, plus the closing 0xFE04, give 22. Register
        // reads added to the sequence would show up here.
        EXPECT_EQ(bs.requests.size(), 22u);
    }
    {
        FakeBroadsheet bs;
        bootup();
        // Two full register writes, each begun with 0xFE01 and 0x11, then a lone 0xFE01 with
        // 0x0006 that has no 0xFE02 after it. The order is compared exactly, including where the
        // 0xFE04 requests fall.
        std::vector<BusRequest> expected = {{0xFE01, 0x11}, {0xFE02, 0x0008}, {0xFE02, 1},
                                            {0xFE04, 10},   {0xFE01, 0x11},   {0xFE02, 0x0006},
                                            {0xFE02, 0},    {0xFE01, 0x0006}, {0xFE04, 10}};
        EXPECT_EQ(bs.requests, expected);
    }
}

// flashwrite runs in a scratch working directory holding the input files.
class FlashWrite : public SpiFlash {
  protected:
    // flashwrite opens its inputs by relative path, so the process itself has to move into the
    // scratch directory. The old directory is saved first for TearDown to restore.
    void SetUp() override {
        SpiFlash::SetUp();
        ASSERT_FALSE(temp_.path().empty());
        dir_ = temp_.path();
        ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
        ASSERT_EQ(chdir(dir_.c_str()), 0);
    }
    void TearDown() override {
        // Leaves the scratch directory while temp_ still exists, as members are destroyed only
        // after TearDown.
        EXPECT_EQ(chdir(cwd_), 0);
        SpiFlash::TearDown();
    }
    void write(const char* name, const std::string& bytes) { writeFile(name, bytes); }
    struct Run {
        int result;
        std::string out;
        std::string err;
    };
    // Captures both streams around one call and ends both captures before returning, so that run()
    // can be called again within a test.
    Run run() {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int result = flashwrite(0, nullptr);
        std::string out = testing::internal::GetCapturedStdout();
        return {result, out, testing::internal::GetCapturedStderr()};
    }
    size_t programCycles(const FakeBroadsheet& bs) {
        size_t n = 0;
        for (const SpiCycle& c : bs.cycles) {
            // Each page program is one cycle starting with 0x02, so the count equals the pages
            // written. The empty() test protects c.out[0].
            n += !c.out.empty() && c.out[0] == 0x02;
        }
        return n;
    }
    TempDir temp_{"inkprobe-flash"};
    std::string dir_;
    char cwd_[4096];
};

// Expected on stdout in every outcome, failures included, so it must be printed before the input
// files are opened.
const char kInfoLine[] = "A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD \n";

TEST_F(FlashWrite, ProgramsTheImageAndMatches) {
    struct Case {
        size_t cmdLength;
        size_t lutLength;
        size_t pages;
    };
    // The image is 2182 bytes plus the LUT, capped at 65536, which leaves room for 63354 LUT
    // bytes. A LUT of 70000 is therefore cut, and one of 1000 gives 3182 bytes, or 13 pages. The
    // LUT offset stays 2182 even when cmd.bin has only 100 bytes.
    const Case cases[] = {{2182, 63354, 256}, {2182, 70000, 256}, {2182, 0, 9}, {100, 1000, 13}};
    for (const Case& c : cases) {
        std::string cmd = inkprobe_test::makeCommandFile(c.cmdLength);
        std::string lut = inkprobe_test::makeLutFile(c.lutLength);
        write("cmd.bin", cmd);
        write("lut.bin", lut);
        FakeBroadsheet bs;
        bs.flash.assign(bs.flash.size(), 0x00);
        Run r = run();
        EXPECT_EQ(r.result, 0) << r.err;
        EXPECT_EQ(r.out, std::string(kInfoLine) + "data match!\n");
        EXPECT_EQ(programCycles(bs), c.pages) << c.lutLength;

        // Zeros are what the programmed pages must hold wherever no input reaches: between a short
        // cmd.bin and offset 2182, and from the end of the LUT to the end of its last page.
        std::string image(65536, '\0');
        image.replace(0, cmd.size(), cmd);
        // The replaced and inserted lengths are both limited to 63354, so the image keeps its size
        // of 65536 bytes.
        image.replace(2182, std::min<size_t>(lut.size(), 63354), lut, 0, 63354);
        Bytes programmed(bs.flash.begin(), bs.flash.begin() + static_cast<long>(c.pages * 256));
        EXPECT_EQ(programmed,
                  Bytes(image.begin(), image.begin() + static_cast<long>(c.pages * 256)));
        EXPECT_TRUE(std::all_of(bs.flash.begin() + static_cast<long>(c.pages * 256), bs.flash.end(),
                                [](uint8_t b) { return b == 0xFF; }))
            << "beyond the programmed pages the erased flash stays 0xFF";

        EXPECT_EQ(bs.requests.front(), (BusRequest{0x46F6, 1}));
        EXPECT_EQ(bs.requests[1].request, 0x4698u);
        EXPECT_EQ(bs.requests.back(), (BusRequest{0x46A3, 1}));
        EXPECT_EQ(bs.closes, 1);
        // sw_init, then the SPI control, then the erase.
        EXPECT_EQ(bs.reg_writes[0], std::make_pair(0x0008u, 0x0001u));
        // sw_init makes seven register writes, at indexes 0 to 6, so index 7 is the first write
        // after it.
        EXPECT_EQ(bs.reg_writes[7], std::make_pair(0x0204u, 0x0039u));
        EXPECT_EQ(cycleCodes(bs)[0], Bytes{0x06});
        EXPECT_EQ(cycleCodes(bs)[1], Bytes{0xC7});
    }
}

TEST_F(FlashWrite, BitThatWillNotProgramIsAMismatch) {
    write("cmd.bin", inkprobe_test::makeCommandFile());
    write("lut.bin", inkprobe_test::makeLutFile());
    FakeBroadsheet bs;
    // Bit 0 of this byte stays at its erased value of 1 whatever is programmed.
    bs.stuck_byte = 0x1234;
    bs.stuck_zero_mask = 0x01;
    // Make sure the image wants that bit at 0.
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    std::string lut = inkprobe_test::makeLutFile();
    // Flash address 0x1234 is 4660, which falls in the LUT part at index 4660 - 2182 = 2478. With
    // a 1 wanted there, the stuck bit would go unnoticed.
    lut[0x1234 - 2182] = 0x00;
    write("lut.bin", lut);
    Run r = run();
    // A mismatch returns 1, distinct from the -1 for missing input or stopped programming.
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.out, std::string(kInfoLine) + "data mismatch!!\n");
    EXPECT_EQ(bs.requests.back(), (BusRequest{0x46A3, 1})) << "the controller is restarted anyway";
}

TEST_F(FlashWrite, MissingInputFailsWithTheFlashUntouched) {
    for (const char* present : {"lut.bin", "cmd.bin"}) {
        // Removes both files so that the one left from the previous pass does not count as
        // present.
        std::system("rm -f cmd.bin lut.bin");
        write(present, "x");
        const std::string missing = std::string(present) == "lut.bin" ? "./cmd.bin" : "./lut.bin";
        FakeBroadsheet bs;
        Run r = run();
        EXPECT_EQ(r.result, -1);
        EXPECT_EQ(r.out, kInfoLine);
        EXPECT_NE(r.err.find(missing), std::string::npos) << r.err;
        EXPECT_TRUE(bs.reg_writes.empty());
        EXPECT_TRUE(bs.cycles.empty());
        // Both inputs are needed before the controller is set up, so this path ends without the
        // 0x46A3 request that closes the other runs.
        EXPECT_EQ(bs.requests.size(), 2u);  // the power request and the info request only
    }
}

TEST_F(FlashWrite, StuckBusyBitStopsProgramming) {
    FrozenMonotonicClock clock(1);
    write("cmd.bin", inkprobe_test::makeCommandFile());
    write("lut.bin", inkprobe_test::makeLutFile());
    FakeBroadsheet bs;
    bs.busy_stuck = true;
    Run r = run();
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.out, kInfoLine);
    EXPECT_NE(r.err.find("give up for waiting SPI transfer"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("programming stopped"), std::string::npos) << r.err;
    // The wait already gives up during the erase, so no page program is ever started, yet the
    // final 0x46A3 request is still made.
    EXPECT_EQ(programCycles(bs), 0u);
    EXPECT_EQ(bs.requests.back(), (BusRequest{0x46A3, 1}));
}

}  // namespace
