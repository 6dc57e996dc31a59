// Image buffer, image loads in four rotations, updates and test operations of inkprobe against
// a simulated controller.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "FakeBroadsheet.h"
#include "TempDir.h"
#include "bs_display.h"

namespace {

// Fills imgbuf so that every pixel word is distinct: word k is k & 0xFFFF, plus a marker in
// the upper byte for k >= 65536 that stays unique across the buffer.
void fillDistinctWords() {
    // The value is k modulo 65535, stored low byte first: word 65534 holds 0xFFFE and word 65535
    // holds 0 again. Two words less than 65535 apart therefore differ, which is enough to expose a
    // shift by a few words or rows.
    for (int k = 0; k < IMG_WORDS; ++k) {
        unsigned word = static_cast<unsigned>(k % 0xFFFF);
        imgbuf[2 * k] = static_cast<unsigned char>(word & 0xFF);
        imgbuf[2 * k + 1] = static_cast<unsigned char>(word >> 8);
    }
}

// Checks both ends of the buffer: the byte at the lower address becomes the low half of the word,
// so 0x12, 0xAB reads as 0xAB12.
TEST(ImageBuffer, PixelWordPacksTwoPixelsLowByteFirst) {
    imgbuf[0] = 0x12;
    imgbuf[1] = 0xAB;
    imgbuf[IMG_SIZE - 2] = 0xFF;
    imgbuf[IMG_SIZE - 1] = 0x00;
    EXPECT_EQ(img_word(0), 0xAB12u);
    EXPECT_EQ(img_word(IMG_WORDS - 1), 0x00FFu);
}

// A quarter turn makes the picture 600 pixels wide, or 300 words a row. The stream is 100 white
// rows (30000 words), 600 image rows (180000 words) and 100 white rows, 240000 words in all.
TEST(LoadImage, QuarterTurnsSendMarginsAndTheLeft600PixelsOfEachRow) {
    fillDistinctWords();
    for (int rot : {1, 3}) {
        FakeBroadsheet bs;
        load_img(rot);
        ASSERT_EQ(bs.port_streams.size(), 1u);
        const std::vector<unsigned>& words = bs.port_streams[0];
        ASSERT_EQ(words.size(), 240000u);
        for (int n = 0; n < 30000; ++n) {
            ASSERT_EQ(words[n], 0xFFFFu) << "leading margin word " << n;
            ASSERT_EQ(words[210000 + n], 0xFFFFu) << "trailing margin word " << n;
        }
        EXPECT_EQ(words[30000], img_word(0));
        // The second row sent starts at buffer word 400, since a buffer row is 800 pixels wide;
        // the 100 words between 300 and 399 are left out.
        EXPECT_EQ(words[30300], img_word(400));
        EXPECT_EQ(words[209999], img_word(239899));
        for (int n = 0; n < 180000; ++n) {
            // Each finished row of 300 words adds a skip of 100: n = 179999 lies in row 599, so it
            // comes from word 179999 + 59900 = 239899.
            ASSERT_EQ(words[30000 + n], img_word(n + 100 * (n / 300))) << "image word " << n;
        }
    }
}

// Rotations 0 and 2 need no margins or cropping, so the stream equals the buffer word for word;
// the turn itself is not visible in the data sent.
TEST(LoadImage, UprightRotationsSendTheBufferInOrder) {
    fillDistinctWords();
    for (int rot : {0, 2}) {
        FakeBroadsheet bs;
        load_img(rot);
        ASSERT_EQ(bs.port_streams.size(), 1u);
        const std::vector<unsigned>& words = bs.port_streams[0];
        ASSERT_EQ(words.size(), 240000u);
        for (int k = 0; k < IMG_WORDS; ++k) {
            ASSERT_EQ(words[k], img_word(k)) << "word " << k;
        }
    }
}

// The rotation goes into bits 8 and 9 and the other bits must survive. For 0x0123 and rotation 2,
// clearing 0x0300 leaves 0x0023, and adding 2 << 8 gives 0x0223.
TEST(LoadImage, RotationBitsOfTheHostMemoryRegister) {
    struct Case {
        unsigned before;
        int rot;
        unsigned after;
    };
    const Case cases[] = {
        {0x0123, 2, 0x0223},
        {0xFFFF, 1, 0xFDFF},
        {0x0300, 0, 0x0000},
        {0x0000, 3, 0x0300},
    };
    for (const Case& c : cases) {
        FakeBroadsheet bs;
        bs.regs[0x0140] = c.before;
        load_img(c.rot);
        ASSERT_FALSE(bs.reg_writes.empty());
        // The rotation must be the first register written, before the load starts.
        EXPECT_EQ(bs.reg_writes.front(), std::make_pair(0x0140u, c.after)) << c.rot;
    }
}

// Pins the exact requests around the pixels: read and rewrite of 0x0140, the load command with its
// parameter, selection of port 0x0154, then the end command after the stream, with a wait of 10
// between the steps.
TEST(LoadImage, CommandsAndWaitsAroundThePortStream) {
    FakeBroadsheet bs;
    load_img(0);
    // Requests apart from the 240000 port words, in order.
    std::vector<BusRequest> framing;
    for (size_t i = 0; i < bs.requests.size(); ++i) {
        // Twelve requests come before the first pixel word: three for the read, three for the
        // write, two for the load command, two for the port selection and two waits. A change to
        // that preamble must change this offset too.
        if (i >= 12 && i < 12 + 240000) {
            continue;
        }
        framing.push_back(bs.requests[i]);
    }
    std::vector<BusRequest> expected = {
        {0xFE01, 0x10}, {0xFE02, 0x140}, {0xFE03, 0},    {0xFE01, 0x11}, {0xFE02, 0x140},
        {0xFE02, 0},    {0xFE04, 10},    {0xFE01, 0x20}, {0xFE02, 0x30}, {0xFE04, 10},
        {0xFE01, 0x11}, {0xFE02, 0x154}, {0xFE04, 10},   {0xFE01, 0x23}, {0xFE04, 10},
    };
    EXPECT_EQ(framing, expected);
}

class ScratchDir : public testing::Test {
  protected:
    std::string write(const std::string& name, const std::string& bytes) {
        std::string path = dir_ + "/" + name;
        writeFile(path, bytes);
        return path;
    }
    // Declared before dir_ because members are initialized in declaration order and dir_ takes its
    // path from here.
    TempDir temp_{"inkprobe-test"};
    const std::string dir_ = temp_.path();
};

using LoadImageFile = ScratchDir;

TEST_F(LoadImageFile, UsesTheLast480000BytesOfTheFile) {
    // 1078 bytes is the size of the header and palette that makeTestBitmap writes before its
    // pixels.
    std::string header(1078, 'H');
    std::string pixels(480000, '\0');
    for (size_t i = 0; i < pixels.size(); ++i) {
        // The pattern repeats after 251 bytes, and 1078 is not a multiple of 251, so pixels taken
        // from a wrong offset do not match.
        pixels[i] = static_cast<char>(i * 7 % 251);
    }
    std::string path = write("image.bmp", header + pixels);
    testing::internal::CaptureStdout();
    load_img_file(path.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "<Load Image file : " + path + ">\n");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(imgbuf), IMG_SIZE), pixels);
}

TEST_F(LoadImageFile, ShortFileIsReadFromItsStartAndKeepsTheRest) {
    // The fill value differs from the file's 0x11, so the checks at 999 and 1000 show exactly
    // where the read stopped.
    memset(imgbuf, 0x5A, sizeof imgbuf);
    std::string path = write("short.bmp", std::string(1000, '\x11'));
    testing::internal::CaptureStdout();
    load_img_file(path.c_str());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(imgbuf[0], 0x11);
    EXPECT_EQ(imgbuf[999], 0x11);
    EXPECT_EQ(imgbuf[1000], 0x5A);
    EXPECT_EQ(imgbuf[IMG_SIZE - 1], 0x5A);
}

// Two different fallbacks: a path that cannot be opened gives zeros and a message, a null path
// gives 0xFF bytes and prints nothing. The 0x5A fill shows that the buffer is really overwritten.
TEST_F(LoadImageFile, MissingFileGivesBlackAndNullGivesWhite) {
    memset(imgbuf, 0x5A, sizeof imgbuf);
    testing::internal::CaptureStdout();
    load_img_file((dir_ + "/absent.bmp").c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "<Load Image black>\n");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(imgbuf), IMG_SIZE), std::string(IMG_SIZE, '\0'));

    testing::internal::CaptureStdout();
    load_img_file(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(imgbuf), IMG_SIZE),
              std::string(IMG_SIZE, '\xFF'));
}

// The mode travels in the high byte of the parameter: mode 2 becomes 0x200 and mode 3 becomes
// 0x300. The full update ends with command 0x29 and one more wait, which the area update does not
// send.
TEST(Updates, FullAndAreaUpdateSequences) {
    {
        FakeBroadsheet bs;
        testing::internal::CaptureStdout();
        update_img(2);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n<Update Image (full)>\n");
        std::vector<BusRequest> expected = {{0xFE01, 0x33}, {0xFE02, 0x200}, {0xFE04, 100},
                                            {0xFE01, 0x28}, {0xFE04, 100},   {0xFE01, 0x29},
                                            {0xFE04, 100}};
        EXPECT_EQ(bs.requests, expected);
    }
    {
        FakeBroadsheet bs;
        testing::internal::CaptureStdout();
        update_part_img(3, 10, 20, 300, 400);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        // After the mode come the four area arguments, in the order in which they were passed.
        std::vector<BusRequest> expected = {{0xFE01, 0x34}, {0xFE02, 0x300}, {0xFE02, 10},
                                            {0xFE02, 20},   {0xFE02, 300},   {0xFE02, 400},
                                            {0xFE04, 100},  {0xFE01, 0x28},  {0xFE04, 100}};
        EXPECT_EQ(bs.requests, expected);
    }
}

TEST(DisplayEngine, StartSequence) {
    FakeBroadsheet bs;
    const unsigned header[] = {0x0354, 0x0356, 0x0358, 0x035C, 0x035E};
    for (unsigned i = 0; i < 5; ++i) {
        // Gives the registers the values 0x1110 to 0x5550, so a swapped read shows in the printed
        // lines.
        bs.regs[header[i]] = 0x1110 * (i + 1);
    }
    // This register lies inside the range but is not part of the header; reading it would print
    // DEAD and lengthen reg_reads.
    bs.regs[0x035A] = 0xDEAD;
    testing::internal::CaptureStdout();
    init_display_engine();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\n<Init Display Engine>\n"
              "Waveform Header Data 0 1110\n"
              "Waveform Header Data 1 2220\n"
              "Waveform Header Data 2 3330\n"
              "Waveform Header Data 3 4440\n"
              "Waveform Header Data 4 5550\n");
    EXPECT_EQ(bs.reg_reads, std::vector<unsigned>(std::begin(header), std::end(header)));
    EXPECT_TRUE(bs.reg_writes.empty()) << "register 0x0140 must not be touched";
    ASSERT_EQ(bs.port_streams.size(), 1u);
    // The start sequence loads a wholly white picture, one 0xFFFF word for two pixels.
    EXPECT_EQ(bs.port_streams[0], std::vector<unsigned>(240000, 0xFFFF));

    std::vector<unsigned> codes;
    for (const ControllerCommand& c : bs.commands) {
        codes.push_back(c.code);
    }
    EXPECT_EQ(codes, (std::vector<unsigned>{0x30, 0x28, 0x37, 0x28, 0x20, 0x23, 0x33, 0x28, 0x29,
                                            0x33, 0x28, 0x29}));
    EXPECT_EQ(bs.commands[0].params, (std::vector<unsigned>{0x0886, 0x0000}));
    // Entries 6 and 9 are the two 0x33 updates: the first runs in mode 0, the second in mode 3.
    EXPECT_EQ(bs.commands[6].params, std::vector<unsigned>{0x0000});
    EXPECT_EQ(bs.commands[9].params, std::vector<unsigned>{0x0300});

    // 0x0023 follows the last white word with no wait; the two frame-end waits are 200.
    std::vector<unsigned long> waits;
    for (size_t i = 0; i < bs.requests.size(); ++i) {
        if (bs.requests[i].request == 0xFE01 && bs.requests[i].arg == 0x23) {
            // The request just before the end command must be a pixel word, not a wait.
            EXPECT_EQ(bs.requests[i - 1], (BusRequest{0xFE02, 0xFFFF}));
        }
        if (bs.requests[i].request == 0xFE04) {
            waits.push_back(bs.requests[i].arg);
        }
    }
    EXPECT_EQ(waits,
              (std::vector<unsigned long>{10, 10, 10, 10, 10, 10, 10, 10, 200, 10, 10, 200}));
}

// The burst covers 0x2000 = 8192 words, given to both commands as the same four parameters. The
// written data is the word index; the read prints 16 words a line, hence 8192 / 16 = 512 lines.
TEST(SdramBurst, WriteSendsIndicesAndReadPrints512Lines) {
    {
        FakeBroadsheet bs;
        testing::internal::CaptureStdout();
        burst_write_sdram();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n<Burst Write to SDRAM>\n");
        ASSERT_EQ(bs.commands.size(), 2u);
        EXPECT_EQ(bs.commands[0].code, 0x001Du);
        EXPECT_EQ(bs.commands[0].params, (std::vector<unsigned>{0, 0, 0x2000, 0}));
        EXPECT_EQ(bs.commands[1].code, 0x001Eu);
        ASSERT_EQ(bs.port_streams.size(), 1u);
        ASSERT_EQ(bs.port_streams[0].size(), 8192u);
        for (unsigned i = 0; i < 8192; ++i) {
            ASSERT_EQ(bs.port_streams[0][i], i);
        }
    }
    {
        FakeBroadsheet bs;
        testing::internal::CaptureStdout();
        burst_read_sdram();
        std::string out = testing::internal::GetCapturedStdout();
        std::string expected = "\n<Burst Read from SDRAM>\n";
        // Holds four hex digits, a blank and the terminating null; the largest index is 1FFF.
        char word[8];
        for (unsigned i = 0; i < 8192; ++i) {
            snprintf(word, sizeof word, "%04X ", i);
            expected += word;
            if (i % 16 == 15) {
                expected += "\n";
            }
        }
        EXPECT_EQ(out, expected);
        ASSERT_EQ(bs.commands.size(), 2u);
        EXPECT_EQ(bs.commands[0].code, 0x001Cu);
        EXPECT_EQ(bs.commands[0].params, (std::vector<unsigned>{0, 0, 0x2000, 0}));
        EXPECT_EQ(bs.commands[1].code, 0x001Eu);
    }
}

// Status register whose bit 7 clears after a given number of reads.
struct I2sBus : FakeBroadsheet {
    // Number of reads that still report busy; the count goes on below zero, where the status stays
    // ready.
    int busy_reads = 0;
    int request(uint32_t req, unsigned long arg) override {
        if (req == 0xFE03) {
            // The status is set just before the base class answers the read. With busy_reads = 2
            // the first two reads see 0x0080 and the third sees 0.
            regs[0x000A] = busy_reads-- > 0 ? 0x0080 : 0x0000;
        }
        return FakeBroadsheet::request(req, arg);
    }
};

// A retry count of n allows n + 1 reads: one message with the remaining count after each busy
// read, then the final message. Retry 0 still reads once before it gives up.
TEST(WaitI2sReady, RetriesAreBounded) {
    struct Case {
        int busy_reads;
        unsigned retry;
        size_t reads;
        const char* out;
    };
    const Case cases[] = {
        {0, 3, 1, ""},
        {2, 3, 3, "wait I2S ready...(3)\nwait I2S ready...(2)\n"},
        {100, 2, 3, "wait I2S ready...(2)\nwait I2S ready...(1)\ngive up for waiting I2S!!\n"},
        {100, 0, 1, "give up for waiting I2S!!\n"},
    };
    for (const Case& c : cases) {
        I2sBus bs;
        bs.busy_reads = c.busy_reads;
        testing::internal::CaptureStdout();
        wait_i2srdy(c.retry);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        EXPECT_EQ(bs.reg_reads.size(), c.reads);
    }
}

// With a last argument of 1, display_test must return after one picture. The null image path takes
// the black fallback, and the update runs in mode 2.
TEST(DisplayTest, OneShotShowsOneImageInRotationThree) {
    FakeBroadsheet bs;
    testing::internal::CaptureStdout();
    EXPECT_EQ(display_test(0, nullptr, 1), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "<Load Image black>\n\n<Update Image (full)>\n");
    ASSERT_EQ(bs.port_streams.size(), 1u);
    EXPECT_EQ(bs.regs[0x0140] & 0x0300, 0x0300u);
    ASSERT_EQ(bs.commands.size(), 5u);  // load 0x20, end 0x23, update 0x33, 0x28, 0x29
    EXPECT_EQ(bs.commands[2].code, 0x0033u);
    EXPECT_EQ(bs.commands[2].params, std::vector<unsigned>{0x0200});
}

}  // namespace
