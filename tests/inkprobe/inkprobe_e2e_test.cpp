// inkprobe on an emulated reader: waveform flash programming checked against the flash image
// and the request trace, and the interactive display test driven through a terminal.

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "FbTrace.h"
#include "TempDir.h"
#include "TestData.h"
#include "e2e/harness/EmuHarness.h"

extern char** environ;

namespace {

using namespace inkprobe_test;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

const char kWorkDir[] = "/tmp/factory";  // where the factory script keeps cmd.bin and lut.bin
// The emulated flash chip's contents, a path inside the reader's root.
const char kFlashState[] = "/.emu/spiflash.bin";
// The picture inkprobe loads when it is started without arguments; tests that want the black
// fallback leave it out.
const char kDefaultImage[] = "/usr/local/vexa/diag/inkprobe/k683632589.bmp";

// The controller information flashwrite prints: 14 bytes, each two upper-case hex digits and a
// blank.
bool isInfoLine(const std::string& text) {
    auto hexDigit = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
    // The length is checked first, so the loop can read three characters at a time without passing
    // the end.
    if (text.size() != 14 * 3) {
        return false;
    }
    for (size_t i = 0; i < text.size(); i += 3) {
        if (!hexDigit(text[i]) || !hexDigit(text[i + 1]) || text[i + 2] != ' ') {
            return false;
        }
    }
    return true;
}

class Inkprobe : public testing::Test {
  protected:
    void SetUp() override {
        // The directory must exist before writeInputs and before it serves as the working
        // directory of flashwrite.
        ASSERT_EQ(
            e2e::EmuReader::runCommand({"/bin/mkdir", "-p", reader.hostPath(kWorkDir)}).status, 0);
    }
    void TearDown() override {
        // Applies to each test of the fixture: a run with the right output still fails if the
        // emulator recorded a protocol error.
        EXPECT_TRUE(reader.protocolErrors().empty())
            << testing::PrintToString(reader.protocolErrors());
    }
    void writeInputs(const std::string& cmd, const std::string& lut) {
        reader.writeFile(std::string(kWorkDir) + "/cmd.bin", cmd);
        reader.writeFile(std::string(kWorkDir) + "/lut.bin", lut);
    }
    e2e::RunResult flashwrite() {
        // Runs in the work directory because the program opens its inputs as ./cmd.bin and
        // ./lut.bin.
        return reader.run("inkprobe", {"flashwrite"}, "", reader.hostPath(kWorkDir));
    }
    std::string flash() const { return reader.readFile(kFlashState); }
    // The lines flashwrite prints around its work; err carries the reason of a failure.
    static void expectOutput(const e2e::RunResult& r, const std::string& last) {
        std::string out = r.out;
        ASSERT_EQ(out.rfind("flashwrite\n", 0), 0u) << out;
        // Searching from 11 skips "flashwrite" and its newline, so the next newline ends the
        // information line.
        size_t infoEnd = out.find('\n', 11);
        ASSERT_NE(infoEnd, std::string::npos) << out;
        EXPECT_TRUE(isInfoLine(out.substr(11, infoEnd - 11))) << out;
        // Whatever follows the information line must equal last exactly; an empty last means that
        // the program stopped without a verdict.
        EXPECT_EQ(out.substr(infoEnd + 1), last) << r.err;
    }
    e2e::EmuReader reader;
};

// Expected first 64 KiB: the command area at 0 and the waveform at 2182, which adds up to 2182 +
// 63354 = 65536. Longer inputs are cut, and the bytes a shorter one leaves open stay zero, the
// same padding the tool must program.
std::string flashImage(const std::string& cmd, const std::string& lut) {
    std::string image(65536, '\0');
    image.replace(0, std::min<size_t>(cmd.size(), 2182), cmd.substr(0, 2182));
    image.replace(2182, std::min<size_t>(lut.size(), 63354), lut.substr(0, 63354));
    return image;
}

// Four bytes are enough for a command code and a 24-bit address, so page data does not have to be
// spelled out. A shorter cycle is kept whole, which lets a one-byte command be compared exactly.
std::vector<Bytes> leadingBytes(const std::vector<SpiCycle>& cycles, size_t limit = 4) {
    std::vector<Bytes> codes;
    for (const SpiCycle& c : cycles) {
        codes.emplace_back(c.out.begin(),
                           c.out.begin() + static_cast<long>(std::min(limit, c.out.size())));
    }
    return codes;
}

// The whole waveform fills the first 64 KiB; the order of the requests is checked on a shorter
// one, whose trace is a sixteenth of the whole one's 1.8 million requests.
TEST_F(Inkprobe, WaveformProgramsAllPagesInOrder) {
    std::string cmd = makeCommandFile(), lut = makeLutFile(63354);
    writeInputs(cmd, lut);
    e2e::RunResult r = flashwrite();
    EXPECT_EQ(r.status, 0) << r.err;
    expectOutput(r, "data match!\n");
    std::string state = flash();
    ASSERT_GE(state.size(), 65536u);
    // Compared as a bool so that a failure does not print 64 KiB of binary data.
    EXPECT_TRUE(state.compare(0, 65536, flashImage(cmd, lut)) == 0);
    EXPECT_EQ(state.find_first_not_of('\xFF', 65536), std::string::npos)
        << "the rest of the erased chip stays 0xFF";

    const int pages = 16;
    // New seeds give other bytes than the first run, so data left from that run cannot pass for
    // this one.
    cmd = makeCommandFile(2182, 5);
    // 16 * 256 - 2182 = 1914 waveform bytes make the two inputs end exactly on a page boundary.
    lut = makeLutFile(pages * 256 - 2182, 6);
    writeInputs(cmd, lut);
    // Turned on after the full-size run, so the trace holds the second run alone.
    reader.setTrace("fb0");
    r = flashwrite();
    EXPECT_EQ(r.status, 0) << r.err;
    expectOutput(r, "data match!\n");
    state = flash();
    ASSERT_GE(state.size(), 65536u);
    // The comparison stops at 4096 because flashImage pads to 64 KiB with zeros, while pages that
    // were not programmed read 0xFF.
    EXPECT_TRUE(state.compare(0, pages * 256, flashImage(cmd, lut), 0, pages * 256) == 0);
    EXPECT_EQ(state.find_first_not_of('\xFF', pages * 256), std::string::npos);

    std::vector<FbRequest> reqs = fbRequests(reader.traceLines());
    ASSERT_GE(reqs.size(), 3u);
    // Equality of FbRequest leaves out pid and result, so the zeros in the first and last place
    // are fillers.
    EXPECT_EQ(reqs[0], (FbRequest{0, 0x46F6, false, 1, 0}));
    EXPECT_EQ(reqs[1].request, 0x4698u);
    EXPECT_TRUE(reqs[1].byAddress);
    EXPECT_EQ(reqs.back(), (FbRequest{0, 0x46A3, false, 1, 0}));

    std::vector<RegisterAccess> access = registerAccesses(reqs);
    const std::vector<std::pair<unsigned, unsigned long>> setUp = {
        {0x0008, 1}, {0x0010, 3}, {0x0014, 0x50},  {0x0012, 0x2948},
        {0x0006, 0}, {0x0016, 0}, {0x000A, 0x400}, {0x0204, 0x39}};
    // An ASSERT, since the loop below indexes access without a further check.
    ASSERT_GE(access.size(), setUp.size());
    for (size_t i = 0; i < setUp.size(); ++i) {
        EXPECT_TRUE(access[i].write);
        EXPECT_EQ(std::make_pair(access[i].reg, access[i].value), setUp[i]) << "step " << i;
    }

    // Erase: one enable, the erase, status polls, one disable. Then per page an enable, the
    // program cycle and its polls; one disable after the last page; then a read of every page.
    std::vector<Bytes> cycles = leadingBytes(spiCycles(access));
    size_t at = 0;
    // Returns an empty list once the cycles run out, so a sequence that is too short fails a
    // comparison and does not read past the end.
    auto next = [&]() { return at < cycles.size() ? cycles[at++] : Bytes{}; };
    auto skipPolls = [&]() {
        size_t polls = 0;
        // Matches cycles whose output is the single byte 0x05, the status read of SPI flash chips.
        // The number of polls depends on timing, so callers ask for at least one.
        while (at < cycles.size() && cycles[at] == Bytes{0x05}) {
            ++at;
            ++polls;
        }
        return polls;
    };
    EXPECT_EQ(next(), Bytes{0x06});
    EXPECT_EQ(next(), Bytes{0xC7});
    EXPECT_GE(skipPolls(), 1u);
    EXPECT_EQ(next(), Bytes{0x04});
    for (int page = 0; page < pages; ++page) {
        ASSERT_EQ(next(), Bytes{0x06}) << "page " << page;
        // The middle address byte is the page number, as a page holds 256 bytes: page 3 starts at
        // 0x000300.
        ASSERT_EQ(next(), (Bytes{0x02, 0x00, static_cast<uint8_t>(page), 0x00})) << "page " << page;
        ASSERT_GE(skipPolls(), 1u) << "page " << page;
    }
    EXPECT_EQ(next(), Bytes{0x04});
    for (int page = 0; page < pages; ++page) {
        ASSERT_EQ(next(), (Bytes{0x03, 0x00, static_cast<uint8_t>(page), 0x00})) << "page " << page;
    }
    // No cycle may be left over, which rules out extra programming or a second read-back.
    EXPECT_EQ(at, cycles.size());

    // bootup after the read-back.
    std::vector<FbRequest> tail(reqs.end() - 10, reqs.end());
    std::vector<FbRequest> expected = {{0, 0xFE01, false, 0x11, 0}, {0, 0xFE02, false, 0x0008, 0},
                                       {0, 0xFE02, false, 1, 0},    {0, 0xFE04, false, 10, 0},
                                       {0, 0xFE01, false, 0x11, 0}, {0, 0xFE02, false, 0x0006, 0},
                                       {0, 0xFE02, false, 0, 0},    {0, 0xFE01, false, 0x0006, 0},
                                       {0, 0xFE04, false, 10, 0},   {0, 0x46A3, false, 1, 0}};
    EXPECT_EQ(tail, expected);
}

// The page count follows from the end of the data: 2182 bytes reach into the ninth page, since 8 *
// 256 = 2048. With 100 command bytes the waveform still starts at 2182, and its 70000 bytes are
// cut at 64 KiB, which gives 256 pages.
TEST_F(Inkprobe, ShortInputsProgramWhatTheyHold) {
    struct Case {
        size_t cmdLength, lutLength, pages;
    };
    const Case cases[] = {{2182, 0, 9}, {100, 70000, 256}};
    for (const Case& c : cases) {
        std::string cmd = makeCommandFile(c.cmdLength, 3), lut = makeLutFile(c.lutLength, 4);
        writeInputs(cmd, lut);
        e2e::RunResult r = flashwrite();
        EXPECT_EQ(r.status, 0) << r.err;
        expectOutput(r, "data match!\n");
        std::string state = flash();
        size_t programmed = c.pages * 256;
        ASSERT_GE(state.size(), 65536u);
        EXPECT_TRUE(state.compare(0, programmed, flashImage(cmd, lut), 0, programmed) == 0)
            << c.lutLength;
        // The check for 0xFF starts at the end of the last programmed page, so the zero padding
        // inside that page does not disturb it.
        EXPECT_EQ(state.find_first_not_of('\xFF', programmed), std::string::npos)
            << "bytes beyond page " << c.pages << " were touched";
    }
}

// In a page in the middle and in the last byte of the last page: the read-back covers them all.
TEST_F(Inkprobe, BitThatWillNotProgramIsAMismatch) {
    for (const char* address : {"1234", "FFFF"}) {
        std::string lut = makeLutFile();
        // The offset in the waveform is the flash address less 2182: 0x1234 gives 2478 and 0xFFFF
        // gives 63353, the last byte. It is set to zero because programming turns ones into zeros,
        // and a stuck bit matters where a zero is wanted.
        lut[std::stoul(address, nullptr, 16) - 2182] = '\0';
        writeInputs(makeCommandFile(), lut);
        reader.setFaults(std::string("spiflash stuck-bit ") + address + " 0\n");
        e2e::RunResult r = flashwrite();
        EXPECT_EQ(r.status, 7) << address;
        expectOutput(r, "data mismatch!!\n");
    }
}

TEST_F(Inkprobe, MissingInputFailsAndLeavesTheFlash) {
    for (const char* missing : {"cmd.bin", "lut.bin"}) {
        // Both files are written anew each time, which brings back the one removed in the previous
        // round.
        writeInputs(makeCommandFile(), makeLutFile());
        ASSERT_EQ(::unlink(reader.hostPath(std::string(kWorkDir) + "/" + missing).c_str()), 0);
        std::string before = flash();
        // Without this the second round would also find the requests of the first and fail the
        // count below.
        reader.clearTrace();
        reader.setTrace("fb0");
        e2e::RunResult r = flashwrite();
        EXPECT_EQ(r.status, 7) << missing;
        expectOutput(r, "");
        EXPECT_NE(r.err.find(std::string("./") + missing), std::string::npos) << r.err;
        EXPECT_EQ(flash(), before) << missing;
        std::vector<FbRequest> reqs = fbRequests(reader.traceLines());
        // Two opening requests and nothing more: the inputs must be read before the erase, or a
        // missing file would cost the old flash contents.
        ASSERT_EQ(reqs.size(), 2u) << missing;
        EXPECT_EQ(reqs[0].request, 0x46F6u);
        EXPECT_EQ(reqs[1].request, 0x4698u);
    }
}

// Both a transfer that stays busy and an absent device must end in the same error, status 7, and
// no claim of a match.
TEST_F(Inkprobe, WaitThatNeverEndsFailsInBoundedTime) {
    struct Case {
        const char* faults;
        const char* message;
    };
    const Case cases[] = {
        {"spi busy-stuck\n", "SPI transfer"},
        {"missing /dev/fb0\n", "SPI transfer"},
    };
    // The program's clock runs kRate times faster: its 1 s bound ends after 50 ms.
    const int kRate = 20;
    reader.addEnv("READER_EMU_CLOCK_RATE=" + std::to_string(kRate));
    for (const Case& c : cases) {
        writeInputs(makeCommandFile(), makeLutFile());
        reader.setFaults(c.faults);
        auto start = Clock::now();
        e2e::RunResult r = flashwrite();
        auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        EXPECT_EQ(r.status, 7) << c.faults;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.faults << r.err;
        EXPECT_NE(r.err.find("programming stopped"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("data match"), std::string::npos);
        // Real time multiplied by the rate gives program time: the limit of 60000 ms is 3 s of
        // waiting at rate 20.
        EXPECT_LT(waited.count() * kRate, 60 * 1000) << "the poll must give up";
    }
}

// A single argument other than flashwrite is printed back with status 0 and must not reach the
// display driver.
TEST_F(Inkprobe, OtherSingleArgumentIsEchoedOnly) {
    reader.setTrace("fb0");
    e2e::RunResult r = reader.run("inkprobe", {"flashread"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "flashread\n");
    EXPECT_TRUE(fbRequests(reader.traceLines()).empty());
}

// The interactive test on a pseudo-terminal. A shell holds the terminal's session so that the
// end of inkprobe sends no hang-up to its child; the test process adopts the orphaned child to
// see how it ends.
class InteractiveTest : public testing::Test {
  protected:
    void SetUp() override {
        // Makes this process the new parent of orphaned descendants. Without it the child would go
        // to another reaper and waitpid here could not report how it ended.
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        reader.setTrace("fb0");
    }
    void TearDown() override {
        EXPECT_TRUE(reader.protocolErrors().empty())
            << testing::PrintToString(reader.protocolErrors());
        // endShell sets both members to -1, so this cleans up just what a test that stopped early
        // has left behind.
        if (master_ >= 0) {
            ::close(master_);
        }
        if (shell_ > 0) {
            ::kill(shell_, SIGKILL);
            ::waitpid(shell_, nullptr, 0);
        }
        // The setting belongs to the whole process, so it is undone for the tests that follow.
        prctl(PR_SET_CHILD_SUBREAPER, 0);
    }

    void start() {
        // The shell prints the program's status behind "EXIT:", then blocks in read, which keeps
        // the terminal session alive until endShell sends a return.
        std::string command = "'" + e2e::emulatorPath() + "' run '" + reader.root() + "' -- '" +
                              e2e::toolPath("inkprobe") + "'; echo \"EXIT:$?\"; read done";
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            // Drops an inherited setting, so that the one added below is the single entry of that
            // name; 17 is the length of the prefix with its equals sign.
            if (std::strncmp(*e, "READER_EMU_TRACE=", 17) != 0) {
                env.emplace_back(*e);
            }
        }
        env.push_back("READER_EMU_TRACE=fb0");
        // Filled after env is complete, because growing env could move the strings these pointers
        // refer to.
        std::vector<char*> rawEnv;
        for (std::string& e : env) {
            rawEnv.push_back(&e[0]);
        }
        rawEnv.push_back(nullptr);
        // The child gets the terminal as its standard input, output and error. The environment is
        // ready before the fork, so little is left to do between fork and exec.
        shell_ = forkpty(&master_, nullptr, nullptr, nullptr);
        ASSERT_GE(shell_, 0) << std::strerror(errno);
        if (shell_ == 0) {
            if (::chdir(reader.root().c_str()) != 0) {
                // Leaves without running the exit handlers and destructors that the child copied
                // from the test process.
                _exit(126);
            }
            char* argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), &command[0],
                            nullptr};
            execve("/bin/sh", argv, rawEnv.data());
            _exit(127);
        }
    }
    // Reads the terminal until done() holds or the time runs out.
    bool readUntil(const std::function<bool()>& done, int seconds = 60) {
        auto deadline = Clock::now() + std::chrono::seconds(seconds);
        char buffer[4096];
        // The condition is tested before the first read, so text that has already arrived counts
        // at once. Polling for 100 ms at a time lets the deadline be checked while the terminal is
        // silent.
        while (!done()) {
            if (Clock::now() > deadline) {
                return false;
            }
            pollfd p = {master_, POLLIN, 0};
            if (::poll(&p, 1, 100) > 0) {
                ssize_t n = ::read(master_, buffer, sizeof buffer);
                if (n <= 0) {
                    // The terminal is closed or failed, so no more text can come; the condition is
                    // tested once more on what has been read.
                    return done();
                }
                output_.append(buffer, static_cast<size_t>(n));
            }
        }
        return true;
    }
    bool readUntil(const std::string& text, int seconds = 60) {
        // Searches all output since the last clear, so a test that starts the program again must
        // empty output_ first.
        return readUntil([&] { return output_.find(text) != std::string::npos; }, seconds);
    }
    size_t count(const std::string& text) const {
        size_t n = 0;
        for (size_t at = output_.find(text); at != std::string::npos;
             at = output_.find(text, at + 1)) {
            ++n;
        }
        return n;
    }
    void type(const std::string& keys) {
        ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    // Exit status that the shell echoed for inkprobe.
    int exitStatus() {
        if (!readUntil("EXIT:") || !readUntil("\n")) {
            return -1;
        }
        size_t at = output_.find("EXIT:");
        // Skips the five characters of "EXIT:"; the number ends at the first character that is not
        // a digit.
        return std::atoi(output_.c_str() + at + 5);
    }
    // The process that drove the controller: the pid of the first fb0 request (the trace is read
    // only up to it).
    pid_t controllerPid() {
        std::ifstream trace(reader.hostPath("/trace"));
        std::string line;
        while (std::getline(trace, line)) {
            // Lines go in one at a time, so the search ends at the first display request and does
            // not parse a trace of several hundred thousand lines.
            std::vector<FbRequest> first = fbRequests({line});
            if (!first.empty()) {
                return first.front().pid;
            }
        }
        return -1;
    }
    bool waitForTrace(size_t requests, int seconds = 60) {
        auto deadline = Clock::now() + std::chrono::seconds(seconds);
        // Reads the whole trace again on each pass, as the program is still adding to it.
        while (fbRequests(reader.traceLines()).size() < requests) {
            if (Clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    // Reaps the adopted child; returns its wait status, or -1 if it did not end in time.
    // Lets the shell that ran the program end, so the next case starts a fresh one.
    void endShell() {
        // Answers the shell's read command; without it the waitpid below would block.
        type("\r");
        ::waitpid(shell_, nullptr, 0);
        // Marks the shell as gone, so TearDown does not signal a process number that may have been
        // given out again.
        shell_ = -1;
        ::close(master_);
        master_ = -1;
    }

    int reap(pid_t pid, int seconds = 30) {
        auto deadline = Clock::now() + std::chrono::seconds(seconds);
        int status = 0;
        // With WNOHANG a result of 0 means that the child is still running.
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                // The child has been killed and collected by now, so it cannot disturb the next
                // case; -1 tells the caller that it did not end by itself.
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return status;
    }

    e2e::EmuReader reader;
    int master_ = -1;
    pid_t shell_ = -1;
    std::string output_;
};

// Compared character by character with what the program prints, so both texts must change
// together.
const char kPrompt[] = "e-ink contoller OK ? [NO='n'/YES=other] & Return: ";

TEST_F(InteractiveTest, AnswerBecomesTheExitStatusAndTheChildIsTerminated) {
    ASSERT_EQ(e2e::EmuReader::runCommand(
                  {"/bin/mkdir", "-p", reader.hostPath("/usr/local/vexa/diag/inkprobe")})
                  .status,
              0);
    reader.writeFile(kDefaultImage, makeTestBitmap());
    struct Case {
        const char* keys;
        int status;
    };
    // Only a lower-case n means failure. An upper-case N, an empty line and end of input, typed as
    // control-D (0x04), all count as yes.
    const Case cases[] = {{"n\r", 7}, {"N\r", 0}, {"y\r", 0}, {"\r", 0}, {"\x04", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.keys)));
        reader.clearTrace();
        output_.clear();
        start();
        ASSERT_TRUE(readUntil(kPrompt)) << output_;
        // The terminal turns the program's newline into a return and a newline, hence \r\n here.
        ASSERT_TRUE(readUntil(std::string("<Load Image file : ") + kDefaultImage + ">\r\n"))
            << output_;
        // Answer while the child is inside its first image load.
        ASSERT_TRUE(waitForTrace(1000)) << output_;
        pid_t child = controllerPid();
        type(c.keys);
        EXPECT_EQ(exitStatus(), c.status) << output_;
        int status = reap(child);
        ASSERT_NE(status, -1) << "the display test child was not terminated";
        // Ending by itself is not enough: the child must have been stopped by SIGTERM while it was
        // at work.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
        endShell();
    }
}

// The parent of a process, from /proc/PID/stat ("pid (comm) state ppid ..."), or -1.
pid_t parentOf(pid_t pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    // The command name may hold blanks and parentheses, so the last ')' marks its end. In ") S
    // 123" the parent's number starts four characters after it.
    size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size()) {
        return -1;
    }
    return static_cast<pid_t>(std::atoi(stat.c_str() + close + 4));
}

TEST_F(InteractiveTest, ChildEndsWithItsParentHoweverTheParentEnds) {
    struct Case {
        const char* name;
        int signal;
    };
    // SIGKILL stands for a parent that dies without a chance to act.
    const Case cases[] = {
        {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}, {"SIGKILL", SIGKILL}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reader.clearTrace();
        output_.clear();
        start();
        ASSERT_TRUE(readUntil(kPrompt)) << output_;
        ASSERT_TRUE(waitForTrace(1000)) << output_;
        pid_t child = controllerPid();
        // Looked up while the parent is alive; once it is gone the child has a new parent.
        pid_t parent = parentOf(child);
        // Also keeps a failed lookup away from kill, where -1 would address every process the user
        // may signal.
        ASSERT_GT(parent, 1) << "no parent of the display test child " << child;
        ASSERT_EQ(::kill(parent, c.signal), 0);
        // A shell reports death by signal as 128 plus its number: SIGTERM gives 143, SIGKILL 137.
        EXPECT_EQ(exitStatus(), 128 + c.signal) << output_;
        int status = reap(child, 20);
        ASSERT_NE(status, -1) << "the display test child outlived its parent";
        // SIGTERM is expected in all four cases, whichever signal the parent got. With SIGKILL the
        // parent cannot pass anything on, so the child's end must not depend on code in the
        // parent.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
        endShell();
    }
}

// No picture is put in place here, so the child falls back to black and says so for each load.
TEST_F(InteractiveTest, ChildCyclesRotationsAndReportsAMissingImage) {
    start();
    ASSERT_TRUE(readUntil(kPrompt));
    // The first two images of the cycle: rotation 3, then 2, both black.
    ASSERT_TRUE(readUntil([&] { return count("<Load Image black>") >= 2; }, 120)) << output_;
    EXPECT_GE(count("<Update Image (full)>"), 1u);
    pid_t child = controllerPid();
    type("y\r");
    EXPECT_EQ(exitStatus(), 0);
    // Waiting for the child first means that the trace read below is no longer growing.
    ASSERT_NE(reap(child), -1);

    // The rotations in the order loaded: the 0x0140 writes of the child.
    std::vector<unsigned long> rotations;
    for (const RegisterAccess& a : registerAccesses(fbRequests(reader.traceLines()))) {
        if (a.write && a.reg == 0x0140) {
            // The rotation sits in bits 8 and 9, so a write of 0x0300 gives 3 and 0x0200 gives 2.
            rotations.push_back(a.value >> 8 & 3);
        }
    }
    ASSERT_GE(rotations.size(), 2u);
    EXPECT_EQ(rotations[0], 3u);
    EXPECT_EQ(rotations[1], 2u);
}

// What the panel's 800 x 600 host window shows after a full update in mode 2 of the test picture
// loaded in rotation rot: quarter turns carry 100 white rows, the left 600 pixels of each image
// row and 100 white rows (600 x 800), turned rot quarter turns clockwise onto the window.
Bytes expectedWindow(int rot) {
    // Size of the picture as sent, before the turn; odd rotations swap width and height.
    const int w = (rot & 1) ? 600 : 800, h = (rot & 1) ? 800 : 600;
    Bytes window(800 * 600, 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t v = 0xFF;
            if (!(rot & 1)) {
                v = testPixel(x, y);
            } else if (y >= 100 && y < 700) {
                // Row 100 of the picture sent is row 0 of the test picture; x stays below 600, so
                // its right 200 columns are not shown.
                v = testPixel(x, y - 100);
            }
            int px = 0, py = 0;
            // Maps a sent pixel to its place in the window. The top left corner (0, 0) goes to (0,
            // 0), (799, 0), (799, 599) and (0, 599) for rotations 0 to 3.
            switch (rot) {
                case 0:
                    px = x, py = y;
                    break;
                case 1:
                    px = h - 1 - y, py = x;
                    break;
                case 2:
                    px = w - 1 - x, py = h - 1 - y;
                    break;
                default:
                    px = y, py = w - 1 - x;
                    break;
            }
            // Reduces the value to 16 gray levels and spreads them over 0 to 255: 0x33 becomes 3 *
            // 17 = 0x33 again, and white stays 0xFF.
            window[static_cast<size_t>(py * 800 + px)] = static_cast<uint8_t>((v >> 4) * 17);
        }
    }
    return window;
}

TEST_F(InteractiveTest, PanelShowsTheTestImageInTheRotationLastUpdated) {
    ASSERT_EQ(e2e::EmuReader::runCommand(
                  {"/bin/mkdir", "-p", reader.hostPath("/usr/local/vexa/diag/inkprobe")})
                  .status,
              0);
    reader.writeFile(kDefaultImage, makeTestBitmap());
    start();
    ASSERT_TRUE(readUntil(kPrompt));
    // The second full update brings in another rotation than the first. The child goes on until it
    // is stopped, so the rotation shown has to be worked out from the trace.
    ASSERT_TRUE(readUntil([&] { return count("<Update Image (full)>") >= 2; }, 120)) << output_;
    pid_t child = controllerPid();
    type("y\r");
    EXPECT_EQ(exitStatus(), 0);
    ASSERT_NE(reap(child), -1);

    // The rotation of the last image that a full update showed: one whose parameter came (the
    // child may be ended between the command and it).
    int rot = -1, shown = -1;
    std::vector<FbRequest> reqs = fbRequests(reader.traceLines());
    for (size_t i = 0; i + 1 < reqs.size(); ++i) {
        if (reqs[i].request == 0xFE01 && reqs[i].arg == 0x0011 && reqs[i + 1].arg == 0x0140 &&
            i + 2 < reqs.size()) {
            // Remembers the rotation of the latest load, which is not on the panel until an update
            // follows.
            rot = static_cast<int>(reqs[i + 2].arg >> 8 & 3);
        }
        if (reqs[i].request == 0xFE01 && reqs[i].arg == 0x0033 && reqs[i + 1].request == 0xFE02) {
            // A load after the last update changes rot but leaves shown alone, as the panel still
            // holds the earlier picture.
            shown = rot;
        }
    }
    ASSERT_GE(shown, 0);
    std::string panel = reader.readFile("/.emu/panel.gray");
    ASSERT_EQ(panel.size(), 1024u * 600u);
    Bytes window;
    for (int y = 0; y < 600; ++y) {
        // The panel file has rows of 1024 bytes; the first 800 of each belong to the window, and
        // the rest is dropped.
        window.insert(window.end(), panel.begin() + y * 1024, panel.begin() + y * 1024 + 800);
    }
    EXPECT_TRUE(window == expectedWindow(shown)) << "rotation " << shown;
}

// None, two or three arguments lead to the display test as well, and the answer may come without a
// newline or not at all: "n" gives 7, empty input gives 0.
TEST_F(InteractiveTest, AnswerThroughPipesWithAnyOtherArgumentCount) {
    struct Case {
        std::vector<std::string> args;
        const char* input;
        int status;
    };
    const Case cases[] = {
        {{}, "n\n", 7}, {{}, "", 0}, {{"a", "b"}, "n", 7}, {{"a", "b", "c"}, "x\n", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args) + " " + testing::PrintToString(c.input));
        e2e::RunResult r = reader.run("inkprobe", c.args, c.input);
        EXPECT_EQ(r.status, c.status);
        // Through pipes the prompt must be the first thing on the error stream, apart from the
        // ordinary output.
        EXPECT_EQ(r.err.find(kPrompt), 0u) << r.err;
        // The child, adopted by this process, ends by the termination signal.
        int status = 0;
        pid_t child = -1;
        auto deadline = Clock::now() + std::chrono::seconds(30);
        // Accepts any child, since no process number is known here. A result of 0 means still
        // running and keeps the loop going until the deadline; an error gives -1, which the check
        // below refuses.
        while ((child = ::waitpid(-1, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_GT(child, 0) << "no display test child ended";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    }
}

}  // namespace
