// inkpaint's controller-command functions on the emulated reader, through a probe program.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "EmuHarness.h"

namespace {

using e2e::EmuReader;
using e2e::RunResult;

// "REQUEST ARG" of each traced fb0 request.
std::vector<std::string> fbRequests(const EmuReader& reader) {
    std::vector<std::string> requests;
    for (const std::string& line : reader.traceLines()) {
        // Splits at white space into pid, device, request and argument; words missing from a short
        // line stay empty, so such a line cannot pass for fb0 by accident.
        std::istringstream in(line);
        std::string pid, device, request, arg;
        in >> pid >> device >> request >> arg;
        if (device == "fb0") {
            requests.push_back(request + " " + arg);
        }
    }
    return requests;
}

RunResult probe(const EmuReader& reader, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {e2e::emulatorPath(), "run", reader.root(), "--",
                                     INKPAINT_SCREEN_PROBE};
    argv.insert(argv.end(), args.begin(), args.end());
    return EmuReader::runCommand(argv, "", {"READER_EMU_TRACE=fb0"});
}

TEST(InkpaintScreenTest, ScreenUpdateSendsTheFullUpdateSequence) {
    EmuReader reader;
    RunResult r = probe(reader, {"open", "2"});
    // Stops here if the probe failed, since the trace would then say nothing about the sequence;
    // its error output goes into the message.
    ASSERT_EQ(r.status, 0) << r.err;
    // Order and count both matter, as the vectors compare element by element. Each of the three
    // FE01 commands must be followed by its own FE04 before the next one, and the argument 0064 is
    // 100 in hexadecimal.
    std::vector<std::string> expected = {"FE01 0033", "FE02 0200", "FE04 0064", "FE01 0028",
                                         "FE04 0064", "FE01 0029", "FE04 0064"};
    EXPECT_EQ(fbRequests(reader), expected);
}

TEST(InkpaintScreenTest, RequestFunctionsNeverOpenTheDevice) {
    EmuReader reader;
    RunResult r = probe(reader, {"closed"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "FFFFFFFF\n");  // read_data on no descriptor fails: all ones
    // The probe has called four request functions by now, yet not one fb0 line may appear in the
    // trace.
    EXPECT_EQ(fbRequests(reader), std::vector<std::string>{});
}

}  // namespace
