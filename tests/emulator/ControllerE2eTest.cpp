// The framebuffer driver and controller under the emulator, driven by fb0_probe through the
// preload library: state that carries between runs, the trace, faults and the panel picture.

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "EmuHarness.h"

namespace {

using e2e::EmuReader;
using e2e::RunResult;

RunResult probe(const EmuReader& reader, const std::vector<std::string>& ops) {
    std::vector<std::string> argv = {e2e::emulatorPath(), "run", reader.root(), "--",
                                     FB0_PROBE_PATH};
    argv.insert(argv.end(), ops.begin(), ops.end());
    return EmuReader::runCommand(argv, "", {"READER_EMU_TRACE=fb0"});
}

// The trace lines without their pid: "fb0 FE01 0010 0".
std::vector<std::string> traced(const EmuReader& reader) {
    std::vector<std::string> lines;
    for (const std::string& line : reader.traceLines()) {
        lines.push_back(line.substr(line.find(' ') + 1));
    }
    return lines;
}

// The SPI byte transfers of a flash command cycle, as register writes of fb0_probe.
void spiCycle(std::vector<std::string>* ops, const std::vector<int>& bytes) {
    auto writereg = [ops](int reg, int value) {
        std::ostringstream text;
        text << std::hex << reg << " " << value;
        ops->push_back("cmd=11");
        ops->push_back("data=" + text.str().substr(0, text.str().find(' ')));
        ops->push_back("data=" + text.str().substr(text.str().find(' ') + 1));
    };
    // The engine's busy bit reads set twice after each byte (the default --busy-polls).
    auto waitSpi = [ops]() {
        for (int poll = 0; poll < 3; ++poll) {
            ops->insert(ops->end(), {"cmd=10", "data=206", "read"});
        }
    };
    writereg(0x0208, 1);
    for (int byte : bytes) {
        writereg(0x0202, 0x0100 | byte);
        waitSpi();
    }
    writereg(0x0208, 0);
}

TEST(ControllerE2eTest, RegistersCarryFromOneRunToTheNextAndEveryRequestIsTraced) {
    EmuReader reader;
    RunResult write = probe(reader, {"cmd=11", "data=140", "data=123"});
    ASSERT_EQ(write.status, 0) << write.err;
    reader.clearTrace();
    RunResult read = probe(reader, {"cmd=10", "data=140", "read", "cmd=10", "data=0", "read"});
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out, "cmd 0\ndata 0\nread 0123\ncmd 0\ndata 0\nread 0100\n");
    EXPECT_EQ(traced(reader), (std::vector<std::string>{"fb0 FE01 0010 0", "fb0 FE02 0140 0",
                                                        "fb0 FE03 0000 291", "fb0 FE01 0010 0",
                                                        "fb0 FE02 0000 0", "fb0 FE03 0000 256"}));
}

TEST(ControllerE2eTest, FlashProgrammedInOneRunIsInTheFlashImage) {
    EmuReader reader;
    std::vector<std::string> ops = {"cmd=11", "data=204", "data=39"};
    spiCycle(&ops, {0x06});
    spiCycle(&ops, {0x02, 0x00, 0x01, 0x00, 0x12, 0x34});
    RunResult programmed = probe(reader, ops);
    ASSERT_EQ(programmed.status, 0) << programmed.err;
    std::string flash = reader.readFile("/.emu/spiflash.bin");
    ASSERT_EQ(flash.size(), 0x100000u);
    EXPECT_EQ(static_cast<uint8_t>(flash[0x100]), 0x12);
    EXPECT_EQ(static_cast<uint8_t>(flash[0x101]), 0x34);
    EXPECT_EQ(static_cast<uint8_t>(flash[0x102]), 0xFF);

    // The program cycle is still running in the chip: the next run sees WIP, then its end.
    ops.clear();
    spiCycle(&ops, {0x05, 0x00});
    ops.insert(ops.end(), {"cmd=10", "data=200", "read"});
    RunResult status = probe(reader, ops);
    EXPECT_NE(status.out.find("read 0003"), std::string::npos) << status.out;  // WIP and WEL
}

TEST(ControllerE2eTest, PictureReachesThePanelAndItsPng) {
    EmuReader reader;
    // A black frame with one white pixel at (1, 0), sent and shown in rotation 2 at 16 levels.
    RunResult shown = probe(reader, {"fill=0", "put=1,ff", "send=2,0,2,0,0,1024,600",
                                     "screen=2,0,2,0,0,1024,600", "info"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.out.find("send 0\nscreen 0\n"), std::string::npos) << shown.out;
    std::string panel = reader.readFile("/.emu/panel.gray");
    ASSERT_EQ(panel.size(), 614400u);
    EXPECT_EQ(static_cast<uint8_t>(panel[599 * 1024 + 1022]), 0xFF);
    EXPECT_EQ(static_cast<uint8_t>(panel[599 * 1024 + 1023]), 0x00);

    std::string png = reader.root() + "/panel.png";
    RunResult written = reader.emu("panel", {png});
    ASSERT_EQ(written.status, 0) << written.err;
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, png.c_str()));
    EXPECT_EQ(image.width, 1024u);
    EXPECT_EQ(image.height, 600u);
    image.format = PNG_FORMAT_GRAY;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
    EXPECT_EQ(std::string(pixels.begin(), pixels.end()), panel);
}

// A signal that comes while the panel is updated ends the program after the request: the panel
// shows the whole picture and the trace has the request, or the signal came first and neither.
TEST(ControllerE2eTest, SignalDuringAnUpdateEndsTheProgramAfterIt) {
    const struct {
        const char* before;  // the request before the signal is set off
        const char* update;
        const char* traced;
    } ways[] = {{"info", "screen=2,0,0,0,0,1024,600", "fb0 4702 "},
                {"cmd=33", "data=200", "fb0 FE02 0200 "}};
    for (const auto& way : ways) {
        for (int us : {100, 200, 400}) {
            EmuReader reader;
            RunResult killed = probe(reader, {"fill=0", "send=2,0,0,0,0,1024,600", way.before,
                                              "alarm=" + std::to_string(us), way.update});
            EXPECT_EQ(killed.status, 128 + SIGALRM) << way.update << " " << us << " us";
            std::string panel = reader.readFile("/.emu/panel.gray");
            ASSERT_EQ(panel.size(), 614400u);
            size_t black = static_cast<size_t>(std::count(panel.begin(), panel.end(), '\0'));
            std::vector<std::string> lines = traced(reader);
            bool shown = !lines.empty() && lines.back().rfind(way.traced, 0) == 0;
            EXPECT_EQ(black, shown ? panel.size() : 0u) << way.update << " " << us << " us";
        }
    }
}

TEST(ControllerE2eTest, ModelFaultsAndUnknownRequests) {
    EmuReader reader;
    reader.setFaults("fb0 hrdy-timeout\n");
    RunResult r = probe(reader, {"hrdy=a", "ioctl=4600,0", "power=2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "hrdy -1 errno=110\nioctl -1 errno=25\npower 0\n");
    EXPECT_EQ(reader.readFile("/.emu/power"), "sleep\n");
}

TEST(ControllerE2eTest, PanelCommandNeedsAPanelPicture) {
    EmuReader reader;
    RunResult r = EmuReader::runCommand(
        {e2e::emulatorPath(), "panel", reader.root() + "/nothing", reader.root() + "/out.png"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("panel.gray"), std::string::npos) << r.err;
    EXPECT_FALSE(reader.exists("/out.png"));
}

}  // namespace
