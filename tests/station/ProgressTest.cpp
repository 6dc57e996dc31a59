// What the operator sees: plain lines for logs; on a terminal a header and the ports in hand,
// redrawn in place, with the finished readers scrolling above them.

#include "station/Progress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

using factory::station::Progress;
using factory::station::ProgressHeader;

const char kLongReason[] =
    "protocol version: no reply from the device: no USB port at /srv/line/t1/.emu/usbpd.sock "
    "(is the service running?)";

// Runs the calls on a Progress that writes to memory and returns what it wrote. The clock
// stands at 1 h 2 min 3 s.
template <typename Calls>
std::string output(bool terminal, int columns, int rows, Calls calls) {
    char* data = nullptr;
    size_t size = 0;
    std::FILE* out = ::open_memstream(&data, &size);
    {
        Progress progress(out, terminal, columns, rows, ProgressHeader{"B24", "east", 40}, 4,
                          [] { return int64_t{3723000}; });
        calls(progress);
    }
    std::fclose(out);
    std::string text(data, size);
    std::free(data);
    return text;
}

void twoPorts(Progress& progress) {
    const size_t a = progress.add("/srv/line/reader-a");
    const size_t b = progress.add("/dev/sg2");
    progress.begin();
    progress.started(a, 1, "version");
    progress.started(b, 1, "version");
    progress.finished(a, 1, "version", true, "protocol 01000010");
    progress.started(a, 2, "serial");
    progress.drew();
    progress.finished(b, 1, "version", false, kLongReason);
    progress.portDone(b, false, "");
    progress.unplugged(b);
    progress.finished(a, 2, "serial", true, "");
    progress.started(a, 3, "write ID");
    progress.finished(a, 3, "write ID", true, "");
    progress.started(a, 4, "disconnect");
    progress.finished(a, 4, "disconnect", true, "");
    progress.portDone(a, true, "SN-000001");
    progress.end();
}

// The lines of the text as the screen shows them: what follows the last erase or carriage
// return of each.
std::vector<std::string> screenLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        std::string line = text.substr(start, end - start);
        const size_t clear = line.rfind("\033[J");
        lines.push_back(clear == std::string::npos ? line : line.substr(clear + 3));
        start = end + 1;
    }
    return lines;
}

TEST(Progress, PlainOutputIsOneLinePerFinishedStepAndReaderAndTheTotals) {
    EXPECT_EQ(output(false, 80, 0, twoPorts),
              "Batch B24, station east, pool left 40\n"
              "/srv/line/reader-a: step 1 of 4 version: ok: protocol 01000010\n"
              "/dev/sg2: step 1 of 4 version: FAILED: " +
                  std::string(kLongReason) +
                  "\n"
                  "/dev/sg2: Failure at step 1 version\n"
                  "/dev/sg2: unplugged\n"
                  "/srv/line/reader-a: step 2 of 4 serial: ok\n"
                  "/srv/line/reader-a: step 3 of 4 write ID: ok\n"
                  "/srv/line/reader-a: step 4 of 4 disconnect: ok\n"
                  "/srv/line/reader-a: Success SN-000001\n"
                  "Batch B24, station east, 1:02:03 elapsed, pool left 39\n"
                  "Success: 1  Failure: 1\n");
}

TEST(Progress, TerminalShowsAHeaderThePortsInHandAndFinishedReadersAbove) {
    const std::string text = output(true, 80, 24, twoPorts);
    // A running port: its step, its bar and the step's name, under the header.
    EXPECT_NE(text.find("Batch B24  Station east  1:02:03  Pool 40  Success 0  Failure 0  "
                        "Running 2\n/srv/line/reader-a  step 2 of 4 [#####...............] "
                        "serial\n/dev/sg2            step 1 of 4 [....................] version\n"),
              std::string::npos)
        << text;
    // The failure scrolled above with its whole reason on a line of its own, then the success
    // with its serial; the end leaves the totals.
    const std::vector<std::string> lines = screenLines(text);
    const auto at = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) - lines.begin();
    };
    const auto failure = at("/dev/sg2: Failure at step 1 version:");
    ASSERT_LT(failure + 1, static_cast<long>(lines.size())) << text;
    EXPECT_EQ(lines[failure + 1], "    " + std::string(kLongReason));
    EXPECT_LT(failure, at("/srv/line/reader-a: Success SN-000001"));
    EXPECT_EQ(lines.back(), "Success: 1  Failure: 1");
    EXPECT_EQ(lines[lines.size() - 2], "Batch B24, station east, 1:02:03 elapsed, pool left 39");
}

// The redrawn lines never wrap (else the cursor-up would miss them), and more ports than rows
// leave the header and a count of the rest on the screen.
TEST(Progress, RedrawnLinesFitTheScreen) {
    const std::string text = output(true, 40, 6, [](Progress& progress) {
        for (int i = 0; i < 32; ++i) {
            progress.started(progress.add("/srv/line/reader-" + std::to_string(i)), 1, "version");
        }
        for (size_t i = 0; i < 32; ++i) {
            progress.started(i, 2, "connect");
        }
    });
    const size_t last = text.rfind("\033[J");
    ASSERT_NE(last, std::string::npos);
    const std::vector<std::string> frame = screenLines(text.substr(last));
    ASSERT_EQ(frame.size(), 5u) << "a header, three ports and the count, under six rows";
    EXPECT_EQ(frame[0].rfind("Batch B24  Station east", 0), 0u) << frame[0];
    EXPECT_EQ(frame[4], "... and 29 more ports in hand");
    for (const std::string& line : screenLines(text)) {
        EXPECT_LT(line.size(), 40u) << line;
    }
}

// A new terminal size: the display drawn at the old width is cleared as the terminal shows it
// now (a narrower one wraps each line that no longer fits, a wider one keeps one row a line),
// then drawn again to fit.
TEST(Progress, ResizedTerminalIsClearedAsItWrapsAndDrawnToFit) {
    char* data = nullptr;
    size_t size = 0;
    std::FILE* out = ::open_memstream(&data, &size);
    std::vector<size_t> marks;
    {
        Progress progress(out, true, 120, 24, ProgressHeader{"B24", "east", 40}, 4,
                          [] { return int64_t{3723000}; });
        const size_t a = progress.add("/srv/line/reader-a");
        progress.add("/dev/sg2");
        progress.begin();
        progress.started(a, 2, "serial");
        const auto mark = [&] {
            std::fflush(out);
            marks.push_back(size);
        };
        mark();
        progress.resize(40, 24);  // 75, 61 and 62 columns drawn: 2 rows each at 40
        mark();
        progress.resize(200, 50);  // 39 columns at most: one row each; drawn whole
        mark();
        progress.resize(30, 2);  // 3 rows each at 30; room for the header and the count
        mark();
    }
    std::fclose(out);
    const std::string text(data, size);
    std::free(data);
    ASSERT_EQ(marks.size(), 4u);
    const auto between = [&](size_t i) { return text.substr(marks[i], marks[i + 1] - marks[i]); };
    const struct {
        const char* erase;
        size_t lines;
        size_t columns;
    } frames[] = {
        {"\033[6A\r\033[J", 3, 40}, {"\033[3A\r\033[J", 3, 200}, {"\033[9A\r\033[J", 2, 30}};
    for (size_t i = 0; i < 3; ++i) {
        const std::string frame = between(i);
        EXPECT_EQ(frame.rfind(frames[i].erase, 0), 0u) << i << ": " << frame;
        const std::vector<std::string> lines = screenLines(frame);
        EXPECT_EQ(lines.size(), frames[i].lines) << frame;
        for (const std::string& line : lines) {
            EXPECT_LT(line.size(), frames[i].columns) << line;
        }
    }
    EXPECT_NE(between(1).find("/srv/line/reader-a  step 2 of 4 [#####...............] serial\n"),
              std::string::npos)
        << "drawn whole again once it fits";
}

}  // namespace
