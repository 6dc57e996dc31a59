// inkpaint under the emulated reader: command forms, driver requests, framebuffer memory, panel.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "EmuHarness.h"
#include "TraceLine.h"
#include "test_files.h"

namespace {

using e2e::EmuReader;
using e2e::RunResult;

// 1024 columns by 600 rows at one byte per pixel make 614400 bytes. Framebuffer offsets from here
// on lie outside the frame.
constexpr size_t kFrame = 614400;

// The usage test compares this text with the tool's output byte for byte, so its spelling, double
// spaces and trailing blanks must stay as the tool prints them.
const char* const kUsage =
    "inkpaint: mode filename|pattern|clr rot x y\n"
    " mode       update mode 0:clear 2:B/W 4:4gray 16:16gray \n"
    " filename   load bitpmap filename. set instead of pattern or clr\n"
    " pattern    make gray pattern. set instead of pattern or clr\n"
    " clr        clear screen. set  instead of filename or pattern \n"
    " rot        rotation. 0:0 degree,1:90 degree,2:180 degree,3:270 degree\n"
    "inkpaint: mode gray n\n"
    " draw gray\n"
    " mode       update mode 0:clear 2:B/W 4:4gray 16:16gray \n"
    " gray       make gray.\n"
    " n          gray value.(0-15)\n"
    "inkpaint: mode rect x y w h n\n"
    " draw Rectangle\n"
    " mode       update mode 0:clear 2:B/W 4:4gray 16:16gray \n"
    " x          start x \n"
    " y          start y \n"
    " w          width \n"
    " h          height \n"
    " n          gray value.(0-15)\n"
    "inkpaint: mode frect x y w h n\n"
    " draw Filled-Rectangle\n"
    " mode       update mode 0:clear 2:B/W 4:4gray 16:16gray \n"
    " x          start x \n"
    " y          start y \n"
    " w          width \n"
    " h          height \n"
    " n          gray value.(0-15)\n"
    "inkpaint: pon|poff\n"
    " pon        Broadsheet Power ON\n"
    " poff       Broadsheet Power OFF\n";

// One traced request of the framebuffer driver.
struct Request {
    std::string code;  // upper-case hex without 0x ("4701")
    std::string arg;
    // A request that was made to fail is expected to show -1 here.
    long result = 0;
};

// Turns the reader's trace into requests in the order they were traced. The trace holds everything
// since the last clearTrace(), so a caller must clear it before a run to see that run alone.
std::vector<Request> fbRequests(const EmuReader& reader) {
    std::vector<Request> requests;
    for (const TraceLine& line : parseTrace(reader.traceLines(), "fb0")) {
        char code[16];
        // Four digits with leading zeros keep the codes comparable as plain strings, so request
        // 0x4701 becomes "4701". The cast gives %X the unsigned argument it requires.
        std::snprintf(code, sizeof code, "%04X", static_cast<unsigned>(line.request));
        requests.push_back({code, line.arg, line.result});
    }
    return requests;
}

// Drops arguments and results, so that one comparison checks which requests were sent, how many
// and in what order.
std::vector<std::string> codesOf(const std::vector<Request>& requests) {
    std::vector<std::string> codes;
    for (const Request& r : requests) {
        codes.push_back(r.code);
    }
    return codes;
}

// The pic_request fields as the trace shows them.
struct Record {
    // The order matters: recordOf() fills the fields by position and the tests write them in
    // braces. The mode is the driver's number, not the command's: command modes 0, 2, 16 and 4
    // arrive as 0, 1, 2 and 3.
    long mode, partial, rotation, x, y, width, height;
    bool operator==(const Record& o) const {
        return mode == o.mode && partial == o.partial && rotation == o.rotation && x == o.x &&
               y == o.y && width == o.width && height == o.height;
    }
};

// GoogleTest finds this operator through the type's namespace and uses it when a comparison fails,
// so the message shows named fields instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Record& r) {
    return os << "mode " << r.mode << " partial " << r.partial << " rotation " << r.rotation
              << " x " << r.x << " y " << r.y << " width " << r.width << " height " << r.height;
}

// The numbers of a traced record argument, in the record's field order.
Record recordOf(const Request& request) {
    // Collects every decimal number in the text and ignores whatever stands between. It suits
    // decimal fields only: "0x1" would give 0 and 1, which is why the tests read the power
    // argument with strtol in base 16.
    std::vector<long> numbers;
    const char* p = request.arg.c_str();
    while (*p != '\0') {
        // A minus sign counts only when a digit follows, so "64, -1" gives 64 and -1 while a lone
        // dash is skipped.
        if ((*p >= '0' && *p <= '9') || (*p == '-' && p[1] >= '0' && p[1] <= '9')) {
            char* end = nullptr;
            numbers.push_back(std::strtol(p, &end, 10));
            // The condition above guarantees at least one digit, so strtol moves end past p and
            // the loop cannot stall.
            p = end;
        } else {
            ++p;
        }
    }
    // Missing fields become -99999, a value no expected record uses, so a short argument fails the
    // comparison instead of reading past the vector. Numbers after the seventh are dropped.
    numbers.resize(7, -99999);
    return {numbers[0], numbers[1], numbers[2], numbers[3], numbers[4], numbers[5], numbers[6]};
}

// GoogleTest builds a new fixture for each test, so each one starts with its own reader. Within a
// test, framebuffer, panel and faults carry over from one run to the next, and several tests build
// on the picture an earlier run left.
class InkpaintTest : public ::testing::Test {
  protected:
    // The default argument lets TEST_F construct the fixture without arguments, while a derived
    // fixture can pass reader options. Tracing is switched on here, before any run, because the
    // request checks depend on it.
    explicit InkpaintTest(const std::vector<std::string>& initOptions = {}) : reader(initOptions) {
        reader.setTrace("fb0");
    }

    // Runs the tool to its end with an empty trace, so later request checks see this run only. A
    // protocol error is recorded as a failure without stopping, and the result is still returned.
    RunResult inkpaint(const std::vector<std::string>& args) {
        reader.clearTrace();
        RunResult result = reader.run("inkpaint", args);
        EXPECT_TRUE(reader.protocolErrors().empty())
            << testing::PrintToString(reader.protocolErrors());
        return result;
    }
    // What the panel shows: 600 rows of 1024 gray levels, kept by the panel model.
    std::string panel() const { return reader.readFile("/.emu/panel.gray"); }
    // A template, so that lambdas returning int or uint8_t both fit. A fatal failure in the
    // comparison leaves only the helper; the test itself goes on.
    template <typename Level>
    void expectPanel(Level level) const {
        expectPicture(panel(), level, "panel pixel ");
    }
    // The memory can be longer than the frame, as in the long-memory fixture, so the tail is cut
    // off. A shorter memory gives a shorter string, which the size checks then report.
    std::string frame() const { return reader.readFile("/dev/fb0").substr(0, kFrame); }
    // Every pixel of the frame in the framebuffer memory is level(x, y).
    template <typename Level>
    void expectFrame(Level level) const {
        expectPicture(frame(), level, "pixel ");
    }
    // Every pixel of a 1024 x 600 picture (rows of 1024 bytes) is level(x, y).
    template <typename Level>
    static void expectPicture(const std::string& picture, Level level, const char* what) {
        // Checked first because the index y * 1024 + x would run past the end of a shorter string.
        ASSERT_EQ(picture.size(), kFrame);
        for (int y = 0; y < 600; ++y) {
            for (int x = 0; x < 1024; ++x) {
                // The cast is needed where char is signed: 0xFF would otherwise compare as -1. The
                // fatal check stops at the first wrong pixel instead of reporting up to 614400 of
                // them.
                ASSERT_EQ(static_cast<uint8_t>(picture[y * 1024 + x]), level(x, y))
                    << what << x << "," << y;
            }
        }
    }
    // The requests after the fixed screen information, which must come first.
    std::vector<Request> requestsAfterScreenInfo() const {
        // Works on a new copy of the trace at each call. It uses EXPECT checks because the fatal
        // ASSERT macros cannot be used in a function that returns a value.
        std::vector<Request> requests = fbRequests(reader);
        EXPECT_FALSE(requests.empty());
        // front() and erase() below are undefined on an empty vector, so a run without requests
        // returns here, with the failure already recorded.
        if (requests.empty()) {
            return requests;
        }
        EXPECT_EQ(requests.front().code, "4602");
        requests.erase(requests.begin());
        return requests;
    }

    EmuReader reader;
};

TEST_F(InkpaintTest, ClearSendsPowerOnAndTheWholeWhiteFrame) {
    RunResult r = inkpaint({"2", "clr"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    std::vector<Request> requests = requestsAfterScreenInfo();
    // Fatal, because the lines below index the list. The order is power on, send the picture,
    // update the screen.
    ASSERT_EQ(codesOf(requests), (std::vector<std::string>{"46F6", "4701", "4702"}));
    EXPECT_EQ(std::strtol(requests[0].arg.c_str(), nullptr, 16), 1);
    // No rotation was given, and the record carries 2. Command mode 2 appears as 1.
    Record whole{1, 0, 2, 0, 0, 1024, 600};
    EXPECT_EQ(recordOf(requests[1]), whole);
    EXPECT_EQ(recordOf(requests[2]), whole);
    expectFrame([](int, int) { return 0xFF; });
}

TEST_F(InkpaintTest, PatternFollowsTheRotationArgument) {
    struct Case {
        std::vector<std::string> args;
        Record record;
        // Odd rotations swap the sides, giving lines of 600 pixels instead of 1024. The byte count
        // stays the same, as 600 x 1024 is also 614400.
        int lineLength;  // pixels per pattern line in the frame's bytes
        // Line length divided by the number of levels, rounded up: 1024 / 16 = 64, 600 / 4 = 150,
        // and 600 / 16 = 37.5 becomes 38.
        int bandWidth;
        // Gray difference between neighbouring bands. Sixteen levels in steps of 17 end at 255,
        // and so do four in steps of 85; the four-level case of rotation 3 steps by 68 and ends at
        // 204.
        int step;
    } cases[] = {
        {{"16", "pattern", "1"}, {2, 0, 1, 0, 0, 600, 1024}, 600, 38, 17},
        {{"16", "pattern", "1", "5"}, {2, 0, 2, 0, 0, 1024, 600}, 1024, 64, 17},
        {{"4", "pattern"}, {3, 0, 2, 0, 0, 1024, 600}, 1024, 256, 85},
        {{"4", "pattern", "3"}, {3, 0, 3, 0, 0, 600, 1024}, 600, 150, 68},
        {{"2", "pattern", "0"}, {1, 0, 0, 0, 0, 1024, 600}, 1024, 512, 255},
    };
    // The second case passes rotation 5, outside 0 to 3, and expects the same rotation 2 as when
    // the argument is left out.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " pattern, " + std::to_string(c.args.size()) + " arguments");
        RunResult r = inkpaint(c.args);
        EXPECT_EQ(r.status, 0);
        std::vector<Request> requests = requestsAfterScreenInfo();
        ASSERT_EQ(codesOf(requests), (std::vector<std::string>{"46F6", "4701", "4702"}));
        EXPECT_EQ(recordOf(requests[1]), c.record);
        EXPECT_EQ(recordOf(requests[2]), c.record);
        std::string fb = frame();
        ASSERT_EQ(fb.size(), kFrame);
        for (size_t i = 0; i < kFrame; ++i) {
            // The position within a pattern line selects the band. With lines of 600 and bands of
            // 38, byte 638 has p = 38, which is band 1 and level 17.
            int p = static_cast<int>(i % c.lineLength);
            ASSERT_EQ(static_cast<uint8_t>(fb[i]), c.step * (p / c.bandWidth)) << "byte " << i;
        }
    }
}

TEST_F(InkpaintTest, GrayFillsTheFrameWithSixteenTimesTheLevel) {
    // The trailing 1 stands where the pattern form takes its rotation, but the gray form's record
    // does not follow it. Level 15 becomes 15 * 16 = 240, or 0xF0.
    RunResult r = inkpaint({"16", "gray", "15", "1"});
    EXPECT_EQ(r.status, 0);
    std::vector<Request> requests = requestsAfterScreenInfo();
    ASSERT_EQ(codesOf(requests), (std::vector<std::string>{"46F6", "4701", "4702"}));
    EXPECT_EQ(recordOf(requests[2]), (Record{2, 0, 2, 0, 0, 1024, 600}));  // always rotation 2
    expectFrame([](int, int) { return 0xF0; });
}

TEST_F(InkpaintTest, RectangleOutlineIsDrawnOverTheFramebufferPicture) {
    // Gives the frame a ground of 3 * 16 = 0x30, so the check can tell pixels the rectangle left
    // alone from a buffer that was cleared.
    ASSERT_EQ(inkpaint({"16", "gray", "3"}).status, 0);
    RunResult r = inkpaint({"4", "rect", "10", "20", "100", "50", "15"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    std::vector<Request> requests = requestsAfterScreenInfo();
    // A rectangle is shown with request 4700 and partial 1, where whole-frame drawing uses 4702
    // and partial 0.
    ASSERT_EQ(codesOf(requests), (std::vector<std::string>{"46F6", "4701", "4700"}));
    Record area{3, 1, 2, 10, 20, 100, 50};
    EXPECT_EQ(recordOf(requests[1]), area);
    EXPECT_EQ(recordOf(requests[2]), area);
    expectFrame([](int x, int y) {
        // The last column is 10 + 100 - 1 = 109 and the last row 20 + 50 - 1 = 69. The outline is
        // one pixel thick and lies inside the given area.
        bool columns = x >= 10 && x <= 109;
        bool rows = y >= 20 && y <= 69;
        bool outline = (columns && (y == 20 || y == 69)) || (rows && (x == 10 || x == 109));
        return outline ? 0xF0 : 0x30;
    });
}

// Framebuffer memory longer than the frame, so that a write past the frame lands where the test
// sees it instead of past the end of the mapping.
class InkpaintLongMemoryTest : public InkpaintTest {
  protected:
    static constexpr size_t kTail = 65536;  // 64 rows: the rectangle below reaches 40 rows past
    InkpaintLongMemoryTest() : InkpaintTest({"--fb-memory=" + std::to_string(kFrame + kTail)}) {}
};

TEST_F(InkpaintLongMemoryTest, FilledRectangleIsClippedAtTheFrameEdge) {
    ASSERT_EQ(inkpaint({"2", "clr"}).status, 0);
    // Taken after the clear and including the tail, so the comparison below need not assume what
    // the tail holds at the start.
    std::string before = reader.readFile("/dev/fb0");
    ASSERT_EQ(before.size(), kFrame + kTail);
    RunResult r = inkpaint({"16", "frect", "1000", "590", "100", "50", "0"});
    EXPECT_EQ(r.status, 0);
    std::vector<Request> requests = requestsAfterScreenInfo();
    ASSERT_EQ(codesOf(requests), (std::vector<std::string>{"46F6", "4701", "4700"}));
    // The record names the area as given; only the drawing stops at the frame.
    EXPECT_EQ(recordOf(requests[2]), (Record{2, 1, 2, 1000, 590, 100, 50}));
    // Of 100 x 50 pixels only columns 1000 to 1023 and rows 590 to 599 remain, 24 x 10. Without
    // clipping at the right edge, columns 1024 to 1099 would land in columns 0 to 75 of the next
    // row, which this check would catch.
    expectFrame([](int x, int y) { return x >= 1000 && y >= 590 ? 0x00 : 0xFF; });
    std::string fb = reader.readFile("/dev/fb0");
    ASSERT_EQ(fb.size(), before.size());
    for (size_t i = kFrame; i < fb.size(); ++i) {
        ASSERT_EQ(fb[i], before[i]) << "framebuffer memory written past the frame at " << i;
    }
}

TEST_F(InkpaintTest, UpdateSendsOneWholeFrameUpdateOnly) {
    ASSERT_EQ(inkpaint({"16", "gray", "5"}).status, 0);
    std::string before = reader.readFile("/dev/fb0");
    RunResult r = inkpaint({"update", "1", "2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    std::vector<Request> requests = requestsAfterScreenInfo();
    // The update form neither powers on nor sends a picture; it only asks for what the framebuffer
    // already holds.
    ASSERT_EQ(codesOf(requests), (std::vector<std::string>{"4700"}));
    // The arguments are rotation, then mode. The mode is passed on in the driver's own numbering,
    // so 2 stays 2, and rotation 1 swaps the sides to 600 x 1024.
    EXPECT_EQ(recordOf(requests[0]), (Record{2, 0, 1, 0, 0, 600, 1024}));
    EXPECT_EQ(reader.readFile("/dev/fb0"), before);
}

TEST_F(InkpaintTest, UpdateLoopRepeatsTheUpdateUntilStopped) {
    // start() bypasses inkpaint(), so the trace has to be cleared by hand.
    reader.clearTrace();
    pid_t pid = reader.start("inkpaint", {"updateloop", "0", "1"});
    size_t updates = 0;
    // Bounds the wait, so a tool that exits early or sends nothing fails the test instead of
    // hanging it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (updates < 5 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        updates = fbRequests(reader).size();
    }
    RunResult r = reader.stop(pid);
    // A process ended by a signal is reported as 128 plus the signal number, 143 for SIGTERM. Any
    // other status means the loop ended in another way.
    EXPECT_EQ(r.status, 128 + SIGTERM) << "updateloop did not run until stopped";
    std::vector<Request> requests = requestsAfterScreenInfo();
    // The wait above counted the screen information too, so five traced requests leave at least
    // four updates.
    ASSERT_GE(requests.size(), 4u);
    for (const Request& request : requests) {
        EXPECT_EQ(request.code, "4700");
        EXPECT_EQ(recordOf(request), (Record{1, 0, 0, 0, 0, 1024, 600}));
    }
}

TEST_F(InkpaintTest, UsageErrorsExitOneBeforeAnyDriverRequest) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{}, kUsage},
        {{"paint"}, kUsage},
        {{"updateloop"}, kUsage},
        {{"3", "clr"}, std::string("parameter error upmode 3\n") + kUsage},
        {{"-16", "pattern", "1"}, std::string("parameter error upmode -16\n") + kUsage},
        {{"update", "1"}, kUsage},
        {{"updateloop", "1"}, kUsage},
        {{"2", "gray"}, kUsage},
        {{"2", "rect", "10", "20", "100", "50"}, kUsage},
        {{"2", "frect", "10"}, kUsage},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args) {
            line += " " + a;
        }
        SCOPED_TRACE("inkpaint" + line);
        RunResult r = inkpaint(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
        // Passes on an empty trace as well, so a usage error may come before or after the screen
        // information. requestsAfterScreenInfo() would demand that request.
        for (const Request& request : fbRequests(reader)) {
            EXPECT_EQ(request.code, "4602") << "a driver request beyond the screen information";
        }
    }
}

TEST_F(InkpaintTest, BitmapOfTheFrameSizeGivesAWholeFrameRequest) {
    // 1024 / 4 = 256, so each row runs once through all gray values, and each row starts one level
    // later than the one above. Shifted columns or a flipped picture therefore show up.
    auto level = [](int x, int y) { return static_cast<uint8_t>((x / 4 + y) & 0xFF); };
    reader.writeFile("/tmp/frame.bmp", inkpaint_test::makeBitmap(1024, 600, level));
    RunResult r = inkpaint({"0", "/tmp/frame.bmp"});
    EXPECT_EQ(r.status, 0);
    std::vector<Request> requests = requestsAfterScreenInfo();
    ASSERT_EQ(codesOf(requests), (std::vector<std::string>{"46F6", "4701", "4702"}));
    // A bitmap without a rotation argument gets rotation 0, unlike clr and pattern, which get 2.
    EXPECT_EQ(recordOf(requests[2]), (Record{0, 0, 0, 0, 0, 1024, 600}));
    expectFrame(level);
}

TEST_F(InkpaintTest, SmallBitmapIsPlacedAndSentAsARectangle) {
    // Values run from 1 to 100 + 98 + 1 = 199: none wraps around, and none equals the black
    // outside the picture.
    auto level = [](int x, int y) { return static_cast<uint8_t>(x + 2 * y + 1); };
    reader.writeFile("/tmp/small.bmp", inkpaint_test::makeBitmap(101, 50, level));
    RunResult r = inkpaint({"16", "/tmp/small.bmp", "1", "30", "40"});
    EXPECT_EQ(r.status, 0);
    std::vector<Request> requests = requestsAfterScreenInfo();
    ASSERT_EQ(codesOf(requests), (std::vector<std::string>{"46F6", "4701", "4702"}));
    // Rotation 1 swaps the size to 50 x 101 but leaves the position 30,40 as given. The request is
    // still 4702, though partial is 1.
    EXPECT_EQ(recordOf(requests[1]), (Record{2, 1, 1, 30, 40, 50, 101}));
    expectFrame([&](int x, int y) {
        // The pixels are stored unturned, in columns 30 to 130 and rows 40 to 89; the rotation
        // appears only in the record.
        bool inside = x >= 30 && x < 131 && y >= 40 && y < 90;
        return inside ? level(x - 30, y - 40) : 0x00;  // the rest of a fresh buffer is black
    });
}

TEST_F(InkpaintTest, BitmapOfNegativeHeightSendsTheHeaderSize) {
    std::string file = inkpaint_test::makeBitmap(64, 1, [](int, int) { return 0xFF; });
    // Bytes 22 to 25 of a bitmap file hold the height as a little-endian signed number, so four
    // 0xFF bytes make -1.
    file[22] = file[23] = file[24] = file[25] = '\xFF';  // height -1
    reader.writeFile("/tmp/upside.bmp", file);
    RunResult r = inkpaint({"16", "/tmp/upside.bmp"});
    // The driver refuses a record of negative size; the tool reports it and fails.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "fb ioctl(SEND_PIC) error (22)\n");
    std::vector<Request> requests = requestsAfterScreenInfo();
    // The refused 4701 ends the run, so no screen update follows. Error 22 is EINVAL.
    ASSERT_EQ(codesOf(requests), (std::vector<std::string>{"46F6", "4701"}));
    EXPECT_EQ(recordOf(requests[1]), (Record{2, 1, 0, 0, 0, 64, -1}));
    expectFrame([](int, int) { return 0x00; });  // no pixel copied into the black buffer
}

// A mistyped name fails the run: the panel keeps its picture, no update is asked for.
TEST_F(InkpaintTest, MissingBitmapIsReportedAndShowsNothing) {
    // A white picture differs from the black of a fresh buffer, so losing it would be noticed.
    ASSERT_EQ(inkpaint({"2", "clr"}).status, 0);
    std::string frameBefore = frame();
    std::string panelBefore = panel();
    RunResult r = inkpaint({"0", "/tmp/none.bmp"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "/tmp/none.bmp: cannot open: No such file or directory\n");
    EXPECT_EQ(codesOf(requestsAfterScreenInfo()), std::vector<std::string>{});
    // Compared inside EXPECT_TRUE, so a failure prints this short message and not two strings of
    // 614400 bytes.
    EXPECT_TRUE(frame() == frameBefore) << "the framebuffer memory changed";
    EXPECT_TRUE(panel() == panelBefore) << "the panel changed";
}

// A FIFO with no writer would hold open() for ever; a directory or a device is no picture either.
TEST_F(InkpaintTest, BitmapThatIsNoRegularFileIsRefusedWithoutBlocking) {
    ASSERT_EQ(inkpaint({"2", "clr"}).status, 0);
    std::string frameBefore = frame();
    std::string panelBefore = panel();
    ASSERT_EQ(mkfifo(reader.hostPath("/tmp/picture.fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(reader.hostPath("/tmp/picture.dir").c_str(), 0700), 0);
    for (const char* path : {"/tmp/picture.fifo", "/tmp/picture.dir", "/dev/null"}) {
        SCOPED_TRACE(path);
        // The run below goes through start() and wait() instead of inkpaint(), so each path needs
        // its trace cleared here.
        reader.clearTrace();
        RunResult r = reader.wait(reader.start("inkpaint", {"0", path}), 20);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, std::string(path) + " is not a regular file\n");
        EXPECT_EQ(codesOf(requestsAfterScreenInfo()), std::vector<std::string>{});
        EXPECT_TRUE(frame() == frameBefore) << "the framebuffer memory changed";
        EXPECT_TRUE(panel() == panelBefore) << "the panel changed";
    }
}

TEST_F(InkpaintTest, PowerOnAndSleep) {
    struct Case {
        const char* arg;
        long value;
        const char* state;  // the controller's power state the model keeps
    } cases[] = {{"poff", 2, "sleep\n"}, {"pon", 1, "on\n"}, {"poff", 2, "sleep\n"}};
    // The pon case and the second poff must each change the state the case before left, so a
    // request that had no effect would fail the state check.
    for (const Case& c : cases) {
        RunResult r = inkpaint({c.arg});
        EXPECT_EQ(r.status, 0) << c.arg;
        EXPECT_EQ(r.out, "") << c.arg;
        std::vector<Request> requests = requestsAfterScreenInfo();
        ASSERT_EQ(codesOf(requests), (std::vector<std::string>{"46F6"})) << c.arg;
        EXPECT_EQ(std::strtol(requests[0].arg.c_str(), nullptr, 16), c.value) << c.arg;
        EXPECT_EQ(reader.readFile("/.emu/power"), c.state) << c.arg;
    }
}

TEST_F(InkpaintTest, FailingDriverRequestsPrintTheirMessage) {
    struct Case {
        std::vector<std::string> args;
        const char* fault;
        int status;
        const char* out;
        std::vector<std::string> traced;  // requests traced after 4602, the failed one last
    } cases[] = {
        {{"pon"}, "ioctl fb0 46F6 EIO", 2, "fb ioctl(POWER ON) error (5)\n", {"46F6"}},
        {{"poff"}, "ioctl fb0 46F6 EBUSY", 2, "fb ioctl(POWER SLEEP) error (16)\n", {"46F6"}},
        {{"2", "clr"}, "ioctl fb0 46F6 EIO", 2, "fb ioctl(POWER ON) error (5)\n", {"46F6"}},
        {{"2", "clr"},
         "ioctl fb0 4701 EINVAL",
         2,
         "fb ioctl(SEND_PIC) error (22)\n",
         {"46F6", "4701"}},
        {{"2", "clr"},
         "ioctl fb0 4702 EIO",
         2,
         "fb ioctl(UPDATE_SCREEN) error (5)\n",
         {"46F6", "4701", "4702"}},
        {{"2", "rect", "1", "1", "5", "5", "0"},
         "ioctl fb0 4700 EIO",
         2,
         "fb ioctl(UPDATE_PIC) error (5)\n",
         {"46F6", "4701", "4700"}},
        {{"update", "0", "1"},
         "ioctl fb0 4700 EIO",
         2,
         "fb ioctl(UPDATE_PIC) error (5)\n",
         {"4700"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fault) + " with " + c.args[0]);
        // Each case relies on its fault replacing the previous one: with the 46F6 fault still
        // active, the 4701 case would stop one request too early.
        reader.setFaults(std::string(c.fault) + "\n");
        RunResult r = inkpaint(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        std::vector<Request> requests = requestsAfterScreenInfo();
        // The failed request must be the last one traced: the tool gives up at once and sends
        // nothing after it.
        EXPECT_EQ(codesOf(requests), c.traced);
        // Guards back() below, which is undefined on an empty vector.
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back().result, -1);
    }
}

TEST_F(InkpaintTest, DeviceThatCannotBeOpenedOrQueriedEndsWithTwo) {
    struct Case {
        const char* fault;
        std::vector<std::string> args;
        const char* out;
    } cases[] = {
        {"missing /dev/fb0", {"2", "clr"}, "/dev/fb0 open error (2)\n"},
        {"missing /dev/fb0", {"pon"}, "/dev/fb0 open error (2)\n"},
        {"missing /dev/fb0", {"update", "0", "1"}, "/dev/fb0 open error (2)\n"},
        {"ioctl fb0 4602 EIO", {"2", "clr"}, "Cannot execute ioctl.\n"},
        {"ioctl fb0 4602 EIO", {"poff"}, "Cannot execute ioctl.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fault) + " with " + c.args[0]);
        reader.setFaults(std::string(c.fault) + "\n");
        RunResult r = inkpaint(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, c.out);
        // A missing device leaves no request at all, while a failed query leaves the 4602 itself,
        // so both an empty trace and that single code are accepted.
        for (const Request& request : fbRequests(reader)) {
            EXPECT_EQ(request.code, "4602");
        }
    }
}

TEST_F(InkpaintTest, FramebufferMemoryThatCannotBeMappedEndsWithOne) {
    // A FIFO in place of the memory file opens and answers the driver's requests, but cannot be
    // mapped (ENODEV).
    std::string memory = reader.hostPath("/dev/fb0");
    // The old file must go first, since mkfifo fails when the name already exists.
    ASSERT_EQ(::unlink(memory.c_str()), 0);
    ASSERT_EQ(::mkfifo(memory.c_str(), 0644), 0);
    // Only the first element names its type; the list's element type is deduced from it, and the
    // other braces are converted to match.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"2", "clr"}, {"pon"}, {"update", "0", "1"}}) {
        SCOPED_TRACE(args[0]);
        RunResult r = inkpaint(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "mmap error 19\n");
        // The mapping is attempted after the screen information and before any power request, and
        // a failure stops even pon, which draws nothing.
        EXPECT_EQ(codesOf(fbRequests(reader)), (std::vector<std::string>{"4602"}));
    }
}

TEST(InkpaintSmallMemory, FramebufferMemorySmallerThanTheFrameIsRefused) {
    // 4096 bytes hold four rows of 1024. The test builds its own reader because the fixture's has
    // the default memory size.
    EmuReader small({"--fb-memory=4096"});
    std::string before = small.readFile("/dev/fb0");
    for (const std::vector<std::string>& args : {std::vector<std::string>{"16", "clr"},
                                                 {"2", "rect", "0", "0", "10", "10", "3"},
                                                 {"update", "0", "1"}}) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        RunResult r = small.run("inkpaint", args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "framebuffer memory too small (4096 bytes, the frame needs 614400)\n");
    }
    // The refusal must come before any drawing, so not even the rows that would fit have changed.
    EXPECT_EQ(small.readFile("/dev/fb0"), before);
}

// The panel turns a frame of rotation 1 a quarter clockwise: the bands of lines of 600 pixels,
// black on the left of the frame, run from the top of the panel down.
TEST_F(InkpaintTest, PanelShowsTheTurnedSixteenLevelPattern) {
    ASSERT_EQ(inkpaint({"16", "pattern", "1"}).status, 0);
    // A position along the frame's line becomes a panel row: rows 0 to 37 are 0, row 38 starts 17,
    // and row 599 lies in band 15, level 255.
    expectPanel([](int, int y) { return 17 * (y / 38); });
    RunResult png = reader.emu("panel", {reader.root() + "/pattern.png"});
    EXPECT_EQ(png.status, 0) << png.err;
}

TEST_F(InkpaintTest, PanelShowsTheBitmapUpright) {
    // Sixteen-level values, so the panel shows them unchanged in mode 16.
    auto level = [](int x, int y) {
        // Blocks of 64 x 40 pixels hold multiples of 17. The black corner of 100 x 100 breaks the
        // diagonal regularity, so a turned or mirrored picture does not match.
        return static_cast<uint8_t>(x < 100 && y < 100 ? 0 : 17 * ((x / 64 + y / 40) % 16));
    };
    reader.writeFile("/tmp/frame.bmp", inkpaint_test::makeBitmap(1024, 600, level));
    // No rotation argument means rotation 0 for a bitmap, so the same level function describes
    // both file and panel.
    ASSERT_EQ(inkpaint({"16", "/tmp/frame.bmp"}).status, 0);
    expectPanel(level);
    RunResult png = reader.emu("panel", {reader.root() + "/bitmap.png"});
    EXPECT_EQ(png.status, 0) << png.err;
}

TEST_F(InkpaintTest, PanelShowsTheRectangleOutlineTurnedHalfway) {
    // Makes the whole panel black first; the rectangle's partial update must leave everything
    // outside its area that way.
    ASSERT_EQ(inkpaint({"16", "gray", "0"}).status, 0);
    ASSERT_EQ(inkpaint({"4", "rect", "10", "20", "100", "50", "15"}).status, 0);
    // Rotation 2: frame columns 10 to 109 and rows 20 to 69 land at panel columns 914 to 1013
    // and rows 530 to 579; level 0xF0 shows white in 4 levels.
    expectPanel([](int x, int y) {
        // A half turn takes column x to 1023 - x and row y to 599 - y: 1023 - 109 = 914 and 599 -
        // 69 = 530.
        bool columns = x >= 914 && x <= 1013;
        bool rows = y >= 530 && y <= 579;
        bool outline = (columns && (y == 530 || y == 579)) || (rows && (x == 914 || x == 1013));
        return outline ? 0xFF : 0x00;
    });
}

}  // namespace
