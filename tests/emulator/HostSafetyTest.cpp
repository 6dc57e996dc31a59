// What the emulator guarantees to the PC it runs on: a root whose name the shell would split or
// expand stays one path in every command the tools run, a root that reader paths would reach is
// refused, and the program started from a directory under the host's /tmp is read from there.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "EmuHarness.h"
#include "TempDir.h"
#include "deployment_settings.h"

namespace {

using e2e::EmuReader;
using e2e::RunResult;

// A root that a shell would split at the blank ("DIR/sp" and "ace/...") and whose name holds a
// command substitution.
const char kOddRoot[] = "sp ace/r$(touch INJECTED)";

// Files named INJECTED anywhere below dir or in the working directory.
std::string injectedFiles(const std::string& dir) {
    RunResult found = EmuReader::runCommand({"/usr/bin/find", dir, "-name", "INJECTED"});
    return found.out + (::access("INJECTED", F_OK) == 0 ? "./INJECTED\n" : "");
}

class OddRoot : public ::testing::Test {
  protected:
    OddRoot() : reader({}, kOddRoot), victim(reader.scratch() + "/sp") {}
    void SetUp() override { ASSERT_FALSE(reader.root().empty()); }
    EmuReader reader;
    std::string victim;  // the host path that the split root's first word names
};

TEST_F(OddRoot, SerialWriteRunsItsCommandsInsideTheRoot) {
    ASSERT_EQ(::mkdir(victim.c_str(), 0755), 0);
    writeFile(victim + "/keep", "host data");
    pid_t service = reader.start("usbfactory");
    auto host = [&](const std::vector<std::string>& args) {
        std::vector<std::string> argv = {e2e::factoryHostPath(), "--root", reader.root(),
                                         "--timeout", "20000"};
        argv.insert(argv.end(), args.begin(), args.end());
        return EmuReader::runCommand(argv);
    };
    const std::string serial = "SN-ODD-ROOT-0123456789ABCDEFGHIJ";
    RunResult unlock = host({"unlock", READER_UNLOCK_PASSCODE});
    ASSERT_EQ(unlock.status, 0) << unlock.err;
    RunResult set = host({"set-serial", serial});
    EXPECT_EQ(set.status, 0) << set.err;
    RunResult get = host({"get-serial", "--text"});
    EXPECT_EQ(get.out, serial + "\n") << get.err;
    RunResult stopped = reader.stop(service);
    EXPECT_EQ(readFile(victim + "/keep"), "host data")
        << "the host directory DIR/sp was removed: " << stopped.err;
    EXPECT_EQ(injectedFiles(reader.scratch()), "") << "the root's name ran as a command";
}

TEST_F(OddRoot, CardsignKeepsItsTemporaryFilesInsideTheRoot) {
    writeFile(victim, "host file");
    RunResult r = reader.run("cardsign", {});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(readFile(victim), "host file") << "cardsign truncated the host file DIR/sp";
    EXPECT_EQ(injectedFiles(reader.scratch()), "") << "the root's name ran as a command";
}

// Roots that the reader's own paths would reach: init creates nothing, run starts nothing.
TEST(RootChecks, InitAndRunRefuseRootsUnderReaderPaths) {
    TempDir underTmp("reader-emu-refused", "/tmp");
    const std::string& hostTmp = underTmp.path();
    ASSERT_FALSE(hostTmp.empty());
    for (const std::string& dir :
         {hostTmp + "/key", hostTmp + "/../" + hostTmp.substr(5) + "/key", std::string("/tmp")}) {
        RunResult init = EmuReader::runCommand({e2e::emulatorPath(), "init", dir});
        EXPECT_EQ(init.status, 1) << dir;
        EXPECT_NE(init.err.find("lies in a path of the reader"), std::string::npos) << init.err;
        // The scripts that choose where readers live ask the same question.
        RunResult asked = EmuReader::runCommand({e2e::emulatorPath(), "check-root", dir});
        EXPECT_EQ(asked.status, 1) << dir;
        EXPECT_NE(asked.err.find("lies in a path of the reader"), std::string::npos) << asked.err;
    }
    for (const std::string& dir : {std::string("/var/tmp/reader-emu-x"), std::string("/")}) {
        EXPECT_EQ(EmuReader::runCommand({e2e::emulatorPath(), "check-root", dir}).status,
                  dir == "/" ? 1 : 0)
            << dir;
    }
    EXPECT_NE(::access((hostTmp + "/key").c_str(), F_OK), 0) << "init created the refused root";

    // A reader moved under /tmp by hand.
    ASSERT_EQ(::mkdir((hostTmp + "/.emu").c_str(), 0755), 0);
    RunResult run = EmuReader::runCommand(
        {e2e::emulatorPath(), "run", hostTmp, "--", "/bin/sh", "-c", "echo started"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("lies in a path of the reader"), std::string::npos) << run.err;

    // A root set by hand in the environment stops the program at its first reader path.
    RunResult byHand =
        EmuReader::runCommand({EMU_PROBE_NATIVE, "stat", "/tmp/x"}, "",
                              {"READER_EMU_ROOT=" + hostTmp, "LD_PRELOAD=" READER_EMU_PRELOAD_FILE,
                               "ASAN_OPTIONS=verify_asan_link_order=0"});
    EXPECT_EQ(byHand.status, 125);
    EXPECT_NE(byHand.err.find("lies in a path of the reader"), std::string::npos) << byHand.err;
}

// A checkout under the host's /tmp: the script that reader-emu run starts is read from the host,
// while what it does on the reader's /tmp stays in the root.
TEST(StartedProgram, IsReadFromItsHostPathEvenUnderTmp) {
    EmuReader reader;
    TempDir underTmp("reader-emu-script", "/tmp");
    const std::string& dir = underTmp.path();
    ASSERT_FALSE(dir.empty());
    const std::string mark = dir.substr(5) + "-mark";
    const std::string script = dir + "/script.sh";
    writeFile(script, "#!/bin/sh\necho ran > /tmp/" + mark + "\necho done\n");
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    RunResult r = EmuReader::runCommand({e2e::emulatorPath(), "run", reader.root(), "--", script});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "done\n");
    EXPECT_EQ(reader.readFile("/tmp/" + mark), "ran\n");
    EXPECT_NE(::access(("/tmp/" + mark).c_str(), F_OK), 0) << "the script wrote to the host's /tmp";
}

}  // namespace
