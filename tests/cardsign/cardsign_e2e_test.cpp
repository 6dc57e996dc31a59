// cardsign under the emulated reader: the signature record on the card, checked with openssl,
// every failure of the run, and the temporary files that hold the device key.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "EmuHarness.h"
#include "TempDir.h"

namespace {

using e2e::EmuReader;
using e2e::RunResult;

const char* const kTemporaryFiles[] = {"/tmp/.hoge1", "/tmp/.hoge2", "/tmp/.hoge3"};
const char kCard[] = "/dev/sdqvcard/sdqvb1";
const char kInfo[] = "/dev/mtd3";

// The openssl of this machine (the one the tool runs through the shell).
std::string realOpenssl() {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) {
            end = dirs.size();
        }
        std::string candidate = dirs.substr(start, end - start) + "/openssl";
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return "/usr/bin/openssl";
}

std::string infoBlock(const EmuReader& reader) {
    return reader.readFile(kInfo).substr(0, 4096);
}

void setInfoBlock(const EmuReader& reader, const std::string& block) {
    std::string partition = reader.readFile(kInfo);
    ASSERT_EQ(block.size(), 4096u);
    partition.replace(0, block.size(), block);
    reader.writeFile(kInfo, partition);
}

std::string keyText(const std::string& block) {
    size_t end = block.find_last_not_of('\0', 2047);
    return end < 1024 ? "" : block.substr(1024, end + 1 - 1024);
}

std::string withCardValue(std::string block, const std::string& littleEndian) {
    return block.replace(4091, 4, littleEndian);
}

// Puts an openssl of the test's own first on the tool's PATH.
void installOpenssl(EmuReader& reader, const std::string& script) {
    std::string dir = reader.root() + "/.emu/bin";
    mkdir(dir.c_str(), 0755);
    std::string path = dir + "/openssl";
    writeFile(path, "#!/bin/sh\n" + script);
    chmod(path.c_str(), 0755);
    const char* hostPath = std::getenv("PATH");
    reader.addEnv("PATH=" + dir + ":" + (hostPath != nullptr ? hostPath : "/usr/bin:/bin"));
}

// An openssl that copies the files it is given to ROOT/.emu/seen-* before doing the real work.
void installCapturingOpenssl(EmuReader& reader) {
    std::string seen = reader.root() + "/.emu/seen";
    installOpenssl(reader,
                   "case \"$1\" in\n"
                   "  sha1) cp \"$3\" " +
                       seen + "-block; stat -c %a \"$3\" > " + seen +
                       "-block.mode ;;\n"
                       "  rsautl) cp \"$4\" " +
                       seen + "-key; stat -c %a \"$4\" > " + seen +
                       "-key.mode ;;\n"
                       "esac\n"
                       "exec " +
                       realOpenssl() + " \"$@\"\n");
}

// Whether signature verifies, with the public half of the block's key, over the SHA-1 of signed.
bool verifies(const EmuReader& reader, const std::string& block, const std::string& signedBlock,
              const std::string& signature) {
    std::string dir = reader.root() + "/.emu/verify";
    mkdir(dir.c_str(), 0700);
    writeFile(dir + "/key.pem", keyText(block));
    writeFile(dir + "/signed", signedBlock);
    writeFile(dir + "/signature", signature);
    std::string openssl = realOpenssl();
    RunResult pub = EmuReader::runCommand(
        {openssl, "pkey", "-in", dir + "/key.pem", "-pubout", "-out", dir + "/pub.pem"});
    EXPECT_EQ(pub.status, 0) << pub.err;
    RunResult digest = EmuReader::runCommand(
        {openssl, "dgst", "-sha1", "-binary", "-out", dir + "/digest", dir + "/signed"});
    EXPECT_EQ(digest.status, 0) << digest.err;
    RunResult verify =
        EmuReader::runCommand({openssl, "pkeyutl", "-verify", "-pubin", "-inkey", dir + "/pub.pem",
                               "-in", dir + "/digest", "-sigfile", dir + "/signature"});
    return verify.status == 0;
}

void expectNoTemporaryFiles(const EmuReader& reader) {
    for (const char* path : kTemporaryFiles) {
        EXPECT_FALSE(reader.exists(path)) << path << " left behind";
    }
}

std::string octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%o", static_cast<unsigned>(mode & 07777));
    return text;
}

// ---- a successful run ----

struct KeySize {
    const char* bits;
    size_t signatureBytes;
};

void PrintTo(const KeySize& c, std::ostream* os) {
    *os << c.bits << "-bit key";
}

class SignsTheCard : public ::testing::TestWithParam<KeySize> {};

TEST_P(SignsTheCard, WithASignatureOverTheBlockWithTheCardValue) {
    EmuReader reader(
        {"--info-key=" + e2e::infoKeyFile(std::stoi(GetParam().bits)), "--card-value=11223344"});
    std::string block = infoBlock(reader);
    ASSERT_FALSE(keyText(block).empty());
    std::string cardBefore = reader.readFile(kCard);

    RunResult run = reader.run("cardsign", {});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Done.\n");

    std::string card = reader.readFile(kCard);
    ASSERT_EQ(card.size(), cardBefore.size());
    size_t n = GetParam().signatureBytes;
    std::string signature = card.substr(card.size() - n);
    EXPECT_EQ(card.substr(0, card.size() - n), cardBefore.substr(0, card.size() - n))
        << "the card changed outside its last " << n << " bytes";
    EXPECT_TRUE(verifies(reader, block, withCardValue(block, "\x44\x33\x22\x11"), signature));
    EXPECT_FALSE(verifies(reader, block, block, signature)) << "the card value was not signed";
    // One byte more from the end is no signature of the block.
    EXPECT_FALSE(verifies(reader, block, withCardValue(block, "\x44\x33\x22\x11"),
                          card.substr(card.size() - n - 1, n)));
    EXPECT_EQ(infoBlock(reader), block) << "the Info partition was written";
    expectNoTemporaryFiles(reader);
}

INSTANTIATE_TEST_SUITE_P(KeySizes, SignsTheCard,
                         ::testing::Values(KeySize{"1024", 128}, KeySize{"2048", 256}),
                         [](const ::testing::TestParamInfo<KeySize>& p) {
                             return std::string("Rsa") + p.param.bits;
                         });

// The last bytes of a card larger than 2 GiB lie past what a 32-bit file offset reaches: the
// signature must still land at the very end (the armhf run checks the 32-bit reader).
TEST(Cardsign, SignsTheEndOfACardLargerThanTwoGiB) {
    const uint64_t size = 3ULL << 30;
    EmuReader reader({"--card-size=" + std::to_string(size), "--card-value=11223344"});
    std::string block = infoBlock(reader);
    std::string path = reader.hostPath(kCard);
    auto tail = [&path](size_t n) {
        std::string bytes(n, '\0');
        int fd = ::open(path.c_str(), O_RDONLY);
        ssize_t got = ::pread(fd, &bytes[0], n, static_cast<off_t>(size - n));
        ::close(fd);
        return got == static_cast<ssize_t>(n) ? bytes : std::string();
    };
    std::string before = tail(4096);
    ASSERT_EQ(before.size(), 4096u);

    RunResult run = reader.run("cardsign", {});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Done.\n");
    struct stat st = {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), size) << "the card changed its size";
    std::string after = tail(4096);
    EXPECT_EQ(after.substr(0, 4096 - 128), before.substr(0, 4096 - 128));
    EXPECT_TRUE(verifies(reader, block, withCardValue(block, "\x44\x33\x22\x11"),
                         after.substr(4096 - 128)));
}

TEST(Cardsign, SignsTheBlockAsReadWithTheKeyFileOfItsFullLength) {
    EmuReader reader({"--card-value=A1B2C3D4"});
    std::string block = infoBlock(reader);
    std::string key = keyText(block);
    // Text after a zero byte behind the key: openssl ignores what follows the key's end line,
    // but the key file must keep it, up to the last non-zero byte of the range.
    std::string tail = std::string(1, '\0') + "trailing device text\n";
    ASSERT_LE(key.size() + tail.size(), 1024u);
    block.replace(1024 + key.size(), tail.size(), tail);
    setInfoBlock(reader, block);
    installCapturingOpenssl(reader);

    RunResult run = reader.run("cardsign", {});
    EXPECT_EQ(run.out, "Done.\n") << run.err;
    std::string seen = reader.root() + "/.emu/seen";
    EXPECT_EQ(readFile(seen + "-key"), key + tail);
    EXPECT_EQ(readFile(seen + "-block"), withCardValue(block, "\xD4\xC3\xB2\xA1"));
    EXPECT_EQ(readFile(seen + "-key.mode"), "600\n");
    EXPECT_EQ(readFile(seen + "-block.mode"), "600\n");
    std::string card = reader.readFile(kCard);
    EXPECT_TRUE(verifies(reader, block, withCardValue(block, "\xD4\xC3\xB2\xA1"),
                         card.substr(card.size() - 128)));
    expectNoTemporaryFiles(reader);
}

TEST(Cardsign, LeftoversAndLinksAtTheTemporaryPathsNeitherLeakNorRedirect) {
    EmuReader reader({"--card-value=01020304"});
    std::string victim = reader.root() + "/victim";
    writeFile(victim, "not to be touched");
    ASSERT_EQ(symlink(victim.c_str(), reader.hostPath("/tmp/.hoge1").c_str()), 0);
    ASSERT_EQ(symlink((reader.root() + "/created-through-link").c_str(),
                      reader.hostPath("/tmp/.hoge3").c_str()),
              0);
    reader.writeFile("/tmp/.hoge2", std::string(8000, 'L'));  // longer than a block
    chmod(reader.hostPath("/tmp/.hoge2").c_str(), 0666);
    installCapturingOpenssl(reader);

    RunResult run = reader.run("cardsign", {});
    EXPECT_EQ(run.out, "Done.\n") << run.err;
    EXPECT_EQ(readFile(victim), "not to be touched");
    EXPECT_FALSE(reader.exists("/created-through-link"));
    std::string seen = reader.root() + "/.emu/seen";
    EXPECT_EQ(readFile(seen + "-block").size(), 4096u);
    EXPECT_EQ(readFile(seen + "-block.mode"), "600\n");
    EXPECT_EQ(readFile(seen + "-key.mode"), "600\n");
    std::string block = infoBlock(reader);
    std::string card = reader.readFile(kCard);
    EXPECT_TRUE(verifies(reader, block, withCardValue(block, "\x04\x03\x02\x01"),
                         card.substr(card.size() - 128)));
    expectNoTemporaryFiles(reader);
}

TEST(Cardsign, FindsTheInfoPartitionByItsQuotedLabelAndANumberAboveZero) {
    EmuReader reader({"--card-value=0A0B0C0D"});
    std::string block = infoBlock(reader);
    // The block moves to mtd2; mtd0 also carries the label, and mtd1 the label without quotes.
    std::string keys = reader.readFile("/dev/mtd2");
    reader.writeFile("/dev/mtd2", block + keys.substr(block.size()));
    reader.writeFile("/proc/mtd",
                     "dev:    size   erasesize  name\n"
                     "mtd0: 00040000 00020000 \"Info\"\n"
                     "mtd1: 00200000 00020000 Info\n"
                     "mtd2: 00040000 00020000 \"Info\"\n"
                     "mtd3: 00020000 00020000 \"Spare\"\n");
    reader.writeFile(kInfo, std::string(0x20000, '\xFF'));

    RunResult run = reader.run("cardsign", {});
    EXPECT_EQ(run.out, "Done.\n") << run.err;
    std::string card = reader.readFile(kCard);
    EXPECT_TRUE(verifies(reader, block, withCardValue(block, "\x0D\x0C\x0B\x0A"),
                         card.substr(card.size() - 128)));
}

// ---- every failure of the run ----

struct FailureCase {
    const char* name;
    std::vector<std::string> initOptions;
    std::function<void(EmuReader&)> setup;
    const char* out;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class CardsignFails : public ::testing::TestWithParam<FailureCase> {};

TEST_P(CardsignFails, WithItsMessageTheCardUntouchedAndNoTemporaryFile) {
    const FailureCase& c = GetParam();
    EmuReader reader(c.initOptions);
    std::string cardBefore = reader.readFile(kCard);
    c.setup(reader);

    RunResult run = reader.run("cardsign", {});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, c.out) << run.err;
    EXPECT_EQ(reader.readFile(kCard), cardBefore) << "the card was written";
    expectNoTemporaryFiles(reader);
}

void rewriteListing(EmuReader& reader, const std::string& infoLine) {
    reader.writeFile("/proc/mtd",
                     "dev:    size   erasesize  name\n"
                     "mtd0: 00040000 00020000 \"Bootloader\"\n"
                     "mtd1: 00200000 00020000 \"Kernel\"\n"
                     "mtd2: 00040000 00020000 \"Keys\"\n" +
                         infoLine);
}

const FailureCase kFailures[] = {
    {"NoProcMtd",
     {},
     [](EmuReader& r) { r.setFaults("missing /proc/mtd\n"); },
     "/proc/mtdopen error\nCannot make : error #1\n"},
    {"NoInfoLine", {}, [](EmuReader& r) { rewriteListing(r, ""); }, "Cannot make : error #1\n"},
    {"InfoLabelWithoutQuotes",
     {},
     [](EmuReader& r) { rewriteListing(r, "mtd3: 00020000 00020000 Info\n"); },
     "Cannot make : error #1\n"},
    {"InfoOnlyAtPartitionZero",
     {},
     [](EmuReader& r) { rewriteListing(r, "mtd0: 00020000 00020000 \"Info\"\n"); },
     "Cannot make : error #1\n"},
    {"InfoPartitionWithoutDevice",
     {},
     [](EmuReader& r) { rewriteListing(r, "mtd9: 00020000 00020000 \"Info\"\n"); },
     "Cannot make : error #2\n"},
    {"ShortInfoPartition",
     {},
     [](EmuReader& r) { r.writeFile(kInfo, r.readFile(kInfo).substr(0, 4095)); },
     "Cannot make : error #2\n"},
    {"CardValueFails",
     {},
     [](EmuReader& r) { r.setFaults("card value-fail\n"); },
     "Cannot make : error #2\n"},
    {"NoCard",
     {},
     [](EmuReader& r) { r.setFaults("missing /dev/sdqvcard/sdqvb1\n"); },
     "Cannot make : error #2\n"},
    {"KeyRangeAllZero",
     {},
     [](EmuReader& r) {
         std::string block = infoBlock(r);
         block.replace(1024, 1024, std::string(1024, '\0'));
         setInfoBlock(r, block);
     },
     "Cannot make : error #3\n"},
    {"TmpIsNoDirectory",
     {},
     [](EmuReader& r) {
         rmdir(r.hostPath("/tmp").c_str());
         r.writeFile("/tmp", "a file where the directory should be");
     },
     "Cannot make : error #3\n"},
    {"FifoAtTheLockPath",
     {},
     [](EmuReader& r) { ASSERT_EQ(mkfifo(r.hostPath("/tmp/.cardsign.lock").c_str(), 0600), 0); },
     "Cannot make : error #3\n"},
    {"OpensslFails",
     {},
     [](EmuReader& r) { installOpenssl(r, "cat > /dev/null\nexit 1\n"); },
     "Cannot make : error #4\n"},
    {"OpensslExitsByFault",
     {},
     [](EmuReader& r) { r.setFaults("command openssl exit 1\n"); },
     "Cannot make : error #4\n"},
    {"SignatureTooShort",
     {},
     [](EmuReader& r) {
         installOpenssl(r, "cat > /dev/null\n[ \"$1\" = rsautl ] && printf '%0127d' 0\nexit 0\n");
     },
     "Cannot make : error #5\n"},
    {"SignatureLongerThanTheCard",
     {"--card-size=1024"},
     [](EmuReader& r) {
         installOpenssl(r, "cat > /dev/null\n[ \"$1\" = rsautl ] && printf '%02048d' 0\nexit 0\n");
     },
     "Cannot make : error #6\n"},
};

INSTANTIATE_TEST_SUITE_P(Rows, CardsignFails, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<FailureCase>& p) {
                             return std::string(p.param.name);
                         });

// ---- a signal during the run, and a second run ----

// A pipe whose write end a started run and everything it starts inherit: the read end reaches
// its end of file when the last of those processes has ended, whoever is its parent by then.
class RunWitness {
  public:
    RunWitness() {
        EXPECT_EQ(pipe2(ends_, O_CLOEXEC), 0);
        fcntl(ends_[1], F_SETFD, 0);
    }
    ~RunWitness() {
        for (int fd : ends_) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    RunWitness(const RunWitness&) = delete;
    RunWitness& operator=(const RunWitness&) = delete;

    pid_t start(EmuReader& reader) {
        pid_t pid = reader.start("cardsign");
        close(ends_[1]);
        ends_[1] = -1;
        return pid;
    }
    // Whether a process of the run is still running (asked once the run itself has ended).
    bool anyLeft() const { return !endedWithin(0); }
    // Waits for the last process of the run to end.
    bool endedWithin(int milliseconds) const {
        pollfd p = {ends_[0], POLLIN, 0};
        char byte = 0;
        return poll(&p, 1, milliseconds) == 1 && read(ends_[0], &byte, 1) == 0;
    }

  private:
    int ends_[2] = {-1, -1};
};

// Sets a signal's disposition in the test process (and so in the programs it starts) while it
// lives.
class Disposition {
  public:
    Disposition(int signal, void (*handler)(int)) : signal_(signal) {
        struct sigaction action = {};
        action.sa_handler = handler;
        sigaction(signal, &action, &saved_);
    }
    ~Disposition() { sigaction(signal_, &saved_, nullptr); }
    Disposition(const Disposition&) = delete;
    Disposition& operator=(const Disposition&) = delete;

  private:
    int signal_;
    struct sigaction saved_ = {};
};

// An openssl whose signing step announces its pid in ROOT/.emu/signing and then waits until
// ROOT/.emu/release exists before it signs.
struct PausedOpenssl {
    explicit PausedOpenssl(EmuReader& reader)
        : marker(reader.root() + "/.emu/signing"), release(reader.root() + "/.emu/release") {
        installOpenssl(reader, "[ \"$1\" = rsautl ] || exec " + realOpenssl() +
                                   " \"$@\"\n"
                                   "echo $$ > " +
                                   marker + ".new && mv " + marker + ".new " + marker +
                                   "\n"
                                   "for _ in $(seq 6000); do [ -e " +
                                   release + " ] && break; sleep 0.01; done\nexec " +
                                   realOpenssl() + " \"$@\"\n");
    }
    // Waits (bounded) for the signing step to start.
    bool started() const {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (access(marker.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return access(marker.c_str(), F_OK) == 0;
    }
    void proceed() const { writeFile(release, ""); }
    // Ends a signing step that a run left behind.
    void killLeftover() const {
        pid_t pid = std::atoi(readFile(marker).c_str());
        if (pid > 0) {
            kill(pid, SIGKILL);
        }
    }

    std::string marker;
    std::string release;
};

struct SignalCase {
    const char* name;
    int signal;
    bool ignoredByCaller;
};

void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << c.name;
}

class InterruptedRun : public ::testing::TestWithParam<SignalCase> {};

TEST_P(InterruptedRun, EndsTheSigningCommandRemovesTheKeyFilesAndFails) {
    const SignalCase& c = GetParam();
    EmuReader reader({"--card-value=11223344"});
    std::string block = infoBlock(reader);
    std::string cardBefore = reader.readFile(kCard);
    PausedOpenssl openssl(reader);
    RunWitness witness;
    pid_t pid = 0;
    {
        Disposition disposition(c.signal, c.ignoredByCaller ? SIG_IGN : SIG_DFL);
        pid = witness.start(reader);
    }
    ASSERT_TRUE(openssl.started()) << "the signing step never started";
    for (const char* path : {"/tmp/.hoge1", "/tmp/.hoge2"}) {
        struct stat st = {};
        EXPECT_EQ(lstat(reader.hostPath(path).c_str(), &st), 0) << path;
        EXPECT_EQ(octal(st.st_mode), "600") << path;
    }

    ASSERT_EQ(kill(pid, c.signal), 0);
    if (c.ignoredByCaller) {
        openssl.proceed();
    }
    RunResult run = reader.wait(pid, 60);
    bool left = witness.anyLeft();
    openssl.killLeftover();
    EXPECT_TRUE(witness.endedWithin(30000));
    EXPECT_FALSE(left) << "a process of the run outlived it";
    if (c.ignoredByCaller) {
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "Done.\n");
        std::string card = reader.readFile(kCard);
        EXPECT_TRUE(verifies(reader, block, withCardValue(block, "\x44\x33\x22\x11"),
                             card.substr(card.size() - 128)));
    } else {
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "Cannot make : interrupted\n");
        EXPECT_EQ(reader.readFile(kCard), cardBefore);
    }
    expectNoTemporaryFiles(reader);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, InterruptedRun,
    ::testing::Values(SignalCase{"Sigterm", SIGTERM, false}, SignalCase{"Sigint", SIGINT, false},
                      SignalCase{"Sighup", SIGHUP, false}, SignalCase{"Sigquit", SIGQUIT, false},
                      SignalCase{"Sigalrm", SIGALRM, false}, SignalCase{"Sigusr1", SIGUSR1, false},
                      SignalCase{"Sigusr2", SIGUSR2, false}, SignalCase{"Sigpipe", SIGPIPE, false},
                      SignalCase{"Sigxcpu", SIGXCPU, false}, SignalCase{"Sigxfsz", SIGXFSZ, false},
                      SignalCase{"Sigvtalrm", SIGVTALRM, false},
                      SignalCase{"Sigprof", SIGPROF, false}, SignalCase{"Sigsys", SIGSYS, false},
                      SignalCase{"SigusrOneIgnoredByCaller", SIGUSR1, true},
                      SignalCase{"SigpipeIgnoredByCaller", SIGPIPE, true}),
    [](const ::testing::TestParamInfo<SignalCase>& p) { return std::string(p.param.name); });

// Whether a started program is still running (it is not reaped here).
bool running(pid_t pid) {
    siginfo_t info = {};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

// The race of an early signal: the shell, started just before, still opens its redirection
// after the files were removed unless it was ended first. Any one run may miss the window, so
// the run is repeated with the signal at spread moments after the signing command is set up.
TEST(Cardsign, ASignalRightAfterTheStartLeavesNoFileOnceEverythingHasEnded) {
    const int kRuns = 100;
    EmuReader reader;
    std::string cardBefore = reader.readFile(kCard);
    std::string signatureFile = reader.hostPath("/tmp/.hoge3");
    int interrupted = 0;
    for (int i = 0; i < kRuns; ++i) {
        RunWitness witness;
        pid_t pid = witness.start(reader);
        // The signature file is made just before the shell is started.
        while (access(signatureFile.c_str(), F_OK) != 0 && running(pid)) {
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100 * (i % 10)));
        kill(pid, SIGTERM);
        RunResult run = reader.wait(pid, 60);
        bool left = witness.anyLeft();
        // What a run left behind has its chance to create a file before the files are checked.
        EXPECT_TRUE(witness.endedWithin(30000)) << "run " << i;
        EXPECT_FALSE(left) << "run " << i << ": a process of the run outlived it";
        if (run.out == "Cannot make : interrupted\n") {
            ++interrupted;
            EXPECT_EQ(reader.readFile(kCard), cardBefore) << "run " << i;
        } else {
            EXPECT_EQ(run.out, "Done.\n") << "run " << i << ": " << run.err;
        }
        expectNoTemporaryFiles(reader);
        if (HasFailure()) {
            break;
        }
        reader.writeFile(kCard, cardBefore);
    }
    EXPECT_GT(interrupted, 0) << "no run was interrupted";
}

// A signal that comes once the signature is going onto the card: the run finishes, so it
// neither reports a failure over a signed card nor leaves a signature cut short.
TEST(Cardsign, ASignalWhileTheCardIsWrittenLetsTheRunFinish) {
    for (int i = 0; i < 5; ++i) {
        EmuReader reader({"--card-value=11223344"});
        std::string block = infoBlock(reader);
        int watch = inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, reader.hostPath(kCard).c_str(), IN_MODIFY), 0);
        pid_t pid = reader.start("cardsign");
        pollfd p = {watch, POLLIN, 0};
        bool written = poll(&p, 1, 60000) == 1;
        kill(pid, SIGTERM);
        RunResult run = reader.wait(pid, 60);
        close(watch);
        ASSERT_TRUE(written) << "run " << i << ": the card was never written";
        EXPECT_EQ(run.status, 0) << "run " << i;
        EXPECT_EQ(run.out, "Done.\n") << "run " << i << ": " << run.err;
        std::string card = reader.readFile(kCard);
        EXPECT_TRUE(verifies(reader, block, withCardValue(block, "\x44\x33\x22\x11"),
                             card.substr(card.size() - 128)))
            << "run " << i;
        expectNoTemporaryFiles(reader);
        if (HasFailure()) {
            break;
        }
    }
}

TEST(Cardsign, ASecondRunRefusesAtOnceAndLeavesTheFirstOneItsFiles) {
    EmuReader reader({"--card-value=11223344"});
    std::string block = infoBlock(reader);
    std::string cardBefore = reader.readFile(kCard);
    PausedOpenssl openssl(reader);
    pid_t first = reader.start("cardsign");
    ASSERT_TRUE(openssl.started());
    std::vector<std::string> files;
    for (const char* path : kTemporaryFiles) {
        files.push_back(reader.readFile(path));
    }

    RunResult second = reader.wait(reader.start("cardsign"), 30);
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.out, "Cannot make : another signing run is under way\n");
    for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_TRUE(reader.exists(kTemporaryFiles[i])) << kTemporaryFiles[i];
        EXPECT_EQ(reader.readFile(kTemporaryFiles[i]), files[i]) << kTemporaryFiles[i];
    }
    EXPECT_EQ(reader.readFile(kCard), cardBefore);

    openssl.proceed();
    RunResult run = reader.wait(first, 60);
    openssl.killLeftover();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Done.\n");
    std::string card = reader.readFile(kCard);
    EXPECT_TRUE(verifies(reader, block, withCardValue(block, "\x44\x33\x22\x11"),
                         card.substr(card.size() - 128)));
    expectNoTemporaryFiles(reader);
    // The lock went with the run: the next one signs.
    EXPECT_EQ(reader.run("cardsign", {}).out, "Done.\n");
}

// Pairs started together: each run either signs or refuses, and the card always ends with a
// signature over the block.
TEST(Cardsign, PairsStartedTogetherNeverSignAWrongBlock) {
    const int kPairs = 40;
    EmuReader reader({"--card-value=11223344"});
    std::string block = infoBlock(reader);
    std::string signedBlock = withCardValue(block, "\x44\x33\x22\x11");
    for (int i = 0; i < kPairs; ++i) {
        std::string blank(128, '\0');
        std::string card = reader.readFile(kCard);
        reader.writeFile(kCard, card.replace(card.size() - 128, 128, blank));
        pid_t a = reader.start("cardsign");
        pid_t b = reader.start("cardsign");
        RunResult runs[] = {reader.wait(a, 60), reader.wait(b, 60)};
        int signedRuns = 0;
        for (const RunResult& run : runs) {
            if (run.out == "Done.\n") {
                ++signedRuns;
                EXPECT_EQ(run.status, 0);
            } else {
                EXPECT_EQ(run.out, "Cannot make : another signing run is under way\n")
                    << "pair " << i << ": " << run.err;
                EXPECT_EQ(run.status, 1);
            }
        }
        EXPECT_GE(signedRuns, 1) << "pair " << i;
        card = reader.readFile(kCard);
        EXPECT_TRUE(verifies(reader, block, signedBlock, card.substr(card.size() - 128)))
            << "pair " << i;
        expectNoTemporaryFiles(reader);
        if (HasFailure()) {
            break;
        }
    }
}

}  // namespace
