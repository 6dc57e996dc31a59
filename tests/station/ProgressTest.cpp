// What the operator sees: plain lines for logs, a redrawn block of port lines on a terminal.

#include "station/Progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

using factory::station::Progress;

// Runs the calls on a Progress that writes to memory and returns what it wrote.
template <typename Calls>
std::string output(bool terminal, int width, Calls calls) {
    char* data = nullptr;
    size_t size = 0;
    std::FILE* out = ::open_memstream(&data, &size);
    {
        Progress progress(out, terminal, width, {"/srv/line/reader-a", "/dev/sg2"}, 4);
        calls(progress);
    }
    std::fclose(out);
    std::string text(data, size);
    std::free(data);
    return text;
}

void twoPorts(Progress& progress) {
    progress.begin();
    progress.started(0, 1, "version");
    progress.started(1, 1, "version");
    progress.finished(0, 1, "version", true, "protocol 01000010");
    progress.started(0, 2, "serial");
    progress.finished(1, 1, "version", false, "no reply from the device");
    progress.portDone(1, false);
    progress.finished(0, 2, "serial", true, "");
    progress.started(0, 3, "write ID");
    progress.finished(0, 3, "write ID", true, "");
    progress.started(0, 4, "disconnect");
    progress.finished(0, 4, "disconnect", true, "");
    progress.portDone(0, true);
    progress.end();
}

TEST(Progress, PlainOutputIsOneLinePerFinishedStepAndTheTotals) {
    EXPECT_EQ(output(false, 80, twoPorts),
              "/srv/line/reader-a: step 1 of 4 version: ok: protocol 01000010\n"
              "/dev/sg2: step 1 of 4 version: FAILED: no reply from the device\n"
              "/srv/line/reader-a: step 2 of 4 serial: ok\n"
              "/srv/line/reader-a: step 3 of 4 write ID: ok\n"
              "/srv/line/reader-a: step 4 of 4 disconnect: ok\n"
              "Success: 1  Failure: 1\n");
}

TEST(Progress, TerminalRedrawsOneLinePerPortInPlace) {
    const std::string text = output(true, 120, twoPorts);
    // The last frame, after the last cursor-up: both ports and the totals.
    const size_t last = text.rfind("\033[3A");
    ASSERT_NE(last, std::string::npos) << "no redraw over the three lines";
    EXPECT_EQ(text.substr(last + 4),
              "\r\033[K/srv/line/reader-a  step 4 of 4 [####################] Success\n"
              "\r\033[K/dev/sg2            step 1 of 4 [....................] Failure at "
              "version: no reply from the device\n"
              "\r\033[KSuccess: 1  Failure: 1\n");
    // A running port shows its step, its bar and the step's name.
    EXPECT_NE(text.find("/srv/line/reader-a  step 2 of 4 [#####...............] serial\n"),
              std::string::npos);
    EXPECT_NE(text.find("Success: 0  Failure: 0  Running: 2"), std::string::npos);
}

TEST(Progress, TerminalLinesAreCutToTheWidth) {
    const std::string text = output(true, 40, twoPorts);
    size_t start = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        std::string line = text.substr(start, end - start);
        const size_t clear = line.rfind("\033[K");
        line = clear == std::string::npos ? line : line.substr(clear + 3);
        EXPECT_LT(line.size(), 40u) << line;
        start = end + 1;
    }
}

}  // namespace
