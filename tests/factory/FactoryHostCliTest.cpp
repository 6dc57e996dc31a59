// The factoryhost command against usbfactory on an emulated reader: what a factory script sees.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "FactoryFixture.h"
#include "TempDir.h"
#include "deployment_settings.h"

namespace factory_test {
namespace {

// The command runs as a process of its own and needs the USB port for itself, so these tests talk
// to usbfactory only through host() and leave the fixture's own client alone.
class FactoryHostCli : public FactoryTest {
  protected:
    // The order matters: the base SetUp starts usbfactory and attaches this process to its port,
    // and detach() then gives that port up. Without the detach the factoryhost command would find
    // the port still held by the test.
    void SetUp() override {
        FactoryTest::SetUp();
        device.detach();
    }
    // The fixed options come first, so args starts with the subcommand. An empty args is allowed
    // and runs the command with options but no subcommand, which the usage test relies on.
    e2e::RunResult host(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {e2e::factoryHostPath(), "--root", device.reader().root(),
                                         "--timeout", "20000"};
        argv.insert(argv.end(), args.begin(), args.end());
        return e2e::EmuReader::runCommand(argv);
    }
    // Gives a host path inside the reader's root, for the record files that the tests hand to the
    // command or have it write.
    std::string file(const std::string& name) { return device.reader().root() + "/.emu/" + name; }
};

// The rows form one session and their order counts. Connect 3 answers 1 and later 2, and each
// get-serial reads what the set-serial before it stored. "SN-0001" is 7 bytes, or 14 hex digits,
// so its 25 padding NULs print as 50 zeros. The raw read of version 1 gives the ASCII codes of the
// 01000010 that the version command prints.
TEST_F(FactoryHostCli, PrintsValuesAndExitsZeroOnSuccess) {
    const struct {
        std::vector<std::string> args;
        std::string out;
    } steps[] = {
        {{"version", "1"}, "01000010\n"},
        {{"version", "0x03"}, "01000000\n"},
        {{"connect", "1"}, "0\n"},
        {{"connect", "3"}, "1\n"},
        {{"unlock", READER_UNLOCK_PASSCODE}, "unlocked\n"},
        {{"set-serial", "SN-0001-ABCDEFGHIJKLMNOPQRSTUVWX"}, "serial stored (32 bytes)\n"},
        {{"get-serial", "--text"}, "SN-0001-ABCDEFGHIJKLMNOPQRSTUVWX\n"},
        // A shorter text goes out as the 32-byte field, NUL-padded, and reads back so.
        {{"set-serial", "SN-0001"}, "serial stored (32 bytes)\n"},
        {{"get-serial"}, "534E2D30303031" + std::string(50, '0') + "\n"},
        {{"set-serial", "--hex", "00FF" + std::string(60, '1')}, "serial stored (32 bytes)\n"},
        {{"get-serial"}, "00FF" + std::string(60, '1') + "\n"},
        {{"set-writeid", "0011223344556677"}, "write ID stored\n"},
        {{"get-writeid"}, "0011223344556677\n"},
        {{"raw", "in", "1", "1", "1", "8"}, "3031303030303130\n"},
        {{"raw", "in", "1", "1", "9", "8"}, "FFFFFFFF\n"},
        {{"raw", "out", "3", "1", "0", "01000000"}, ""},
        {{"raw", "in", "3", "2", "0", "4"}, "00000000\n"},
        {{"connect", "3"}, "2\n"},
        {{"raw", "out", "3", "1", "0", "0100"}, ""},
        {{"raw", "in", "3", "2", "0", "4"}, "F9FFFFFF\n"},
    };
    // Each step is a new process, so what carries over from one step to the next is held by the
    // device side. The last raw read prints F9FFFFFF, which is -7 in little-endian order, after a
    // payload of two bytes where the earlier accepted one had four.
    for (const auto& step : steps) {
        e2e::RunResult run = host(step.args);
        EXPECT_EQ(run.status, 0) << step.args[0] << ": " << run.err;
        EXPECT_EQ(run.out, step.out) << step.args[0];
    }
}

TEST_F(FactoryHostCli, WriteIdRecordFilesRoundTrip) {
    const Bytes record = writeIdRecord({8, 7, 6, 5, 4, 3, 2, 1}, 77);
    {
        // The inner scope closes the stream, which flushes the record to disk before the command
        // opens it.
        std::ofstream out(file("record.bin"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(record.data()),
                  static_cast<std::streamsize>(record.size()));
    }
    e2e::RunResult set = host({"set-writeid", "--file", file("record.bin")});
    ASSERT_EQ(set.status, 0) << set.err;
    // With --file the whole record goes to the file, while standard output still gets the 8 ID
    // bytes in hex.
    e2e::RunResult get = host({"get-writeid", "--file", file("back.bin")});
    ASSERT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(get.out, "0807060504030201\n");
    EXPECT_EQ(readFile(file("back.bin")), textOf(record));

    e2e::RunResult serialFile = host({"get-serial", "--file", file("serial.bin")});
    EXPECT_EQ(serialFile.status, 1) << "no serial stored yet";
}

// The rows share one device, so the first get-serial fails because nothing is stored, and the
// second fails because the row before it stored only 5 bytes.
TEST_F(FactoryHostCli, DeviceRefusalsExitOneWithTheResult) {
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"version", "4"}, "factoryhost: version: device result -1 (general failure)\n"},
        {{"unlock", "wrong"}, "factoryhost: unlock: device result -1 (general failure)\n"},
        {{"get-serial"}, "factoryhost: get-serial: device result -1 (general failure)\n"},
        {{"get-writeid"}, "factoryhost: get-writeid: device result -1 (general failure)\n"},
        // Raw bytes are sent as they are: a short serial is no refusal, but unreadable.
        {{"set-serial", "--hex", "53484F5254"}, nullptr},
        {{"get-serial"}, "factoryhost: get-serial: device result -1 (general failure)\n"},
    };
    for (const auto& c : cases) {
        e2e::RunResult run = host(c.args);
        // A null message marks a row that must succeed; it prepares the state for the row after
        // it.
        if (c.message == nullptr) {
            EXPECT_EQ(run.status, 0) << run.err;
            continue;
        }
        EXPECT_EQ(run.status, 1) << c.args[0];
        EXPECT_EQ(run.err, c.message);
        EXPECT_EQ(run.out, "");
    }
}

TEST_F(FactoryHostCli, SimPrintsOneFieldALine) {
    // A script reaches only programs started after putScript, so the service has to be stopped
    // first and started again afterwards. That start attaches the test to the port once more,
    // hence the second detach.
    device.stop();
    device.putScript("getsim.sh", "echo ABCDEFGHIJKLMNOPQRST xy z\n");
    device.start();
    device.detach();
    e2e::RunResult run = host({"sim"});
    EXPECT_EQ(run.status, 0) << run.err;
    // The script's first word has 20 letters but the printed field ends at P, its 16th; the two
    // shorter words come out whole.
    EXPECT_EQ(run.out, "ABCDEFGHIJKLMNOP\nxy\nz\n");
    e2e::RunResult hex = host({"sim", "--hex"});
    EXPECT_EQ(hex.status, 0);
    // The raw reply is 53 bytes: 106 hex digits and the newline make 107 characters.
    EXPECT_EQ(hex.out.size(), 53u * 2 + 1);
    EXPECT_EQ(hex.out.substr(0, 8), "41424344");
}

// Several rows sit just past a limit: 256 for a byte, 4294967296 for 32 bits, 33 characters for
// the serial field. Others have an odd digit count, a missing or surplus argument, or a file that
// cannot be opened.
TEST_F(FactoryHostCli, BadCommandLinesExitTwoWithUsage) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"version"},
        {"version", "256"},
        {"version", "-1"},
        {"version", "1", "2"},
        {"connect", "4294967296"},
        {"unlock", "123456789"},
        {"set-serial"},
        {"set-serial", std::string(33, 'S')},  // longer than the device's field
        {"set-serial", "--hex", "ABC"},
        {"set-serial", "--hex", "zz"},
        {"set-serial", "--file", "/nonexistent/serial"},
        {"set-writeid", "00112233"},
        {"set-writeid", "--file", "/nonexistent/record"},
        {"get-serial", "--bogus"},
        {"sim", "extra"},
        {"raw", "in", "1", "1", "1"},
        {"raw", "sideways", "1", "1", "1", "8"},
        {"raw", "out", "1", "1", "1", "ABC"},
        {"raw", "in", "256", "1", "1", "8"},
    };
    for (const auto& args : cases) {
        e2e::RunResult run = host(args);
        // The first row is empty, so args[0] may be read only after the empty check.
        EXPECT_EQ(run.status, 2) << (args.empty() ? "(none)" : args[0]);
        EXPECT_NE(run.err.find("factoryhost: "), std::string::npos);
        EXPECT_EQ(run.out, "");
    }
    // A record file of the wrong size is refused before anything is sent.
    {
        std::ofstream out(file("short.bin"), std::ios::binary);
        // One byte less than the 1048 that a record needs, and the error text has to name that
        // size.
        out << std::string(1047, 'x');
    }
    e2e::RunResult run = host({"set-writeid", "--file", file("short.bin")});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("1048"), std::string::npos) << run.err;
}

// No usbfactory is started here, so this is a plain test without the fixture. Exit status 3 stands
// for a transport that cannot be opened, and 2 for a command line that asks for both transports.
TEST(FactoryHostCliTransport, NoServiceOrBothTransportsFail) {
    e2e::EmuReader reader;
    // The 200 ms time-out keeps the wait for the absent socket short.
    e2e::RunResult silent = e2e::EmuReader::runCommand(
        {e2e::factoryHostPath(), "--root", reader.root(), "--timeout", "200", "version", "1"});
    EXPECT_EQ(silent.status, 3);
    EXPECT_NE(silent.err.find("usbpd.sock"), std::string::npos) << silent.err;

    e2e::RunResult both = e2e::EmuReader::runCommand(
        {e2e::factoryHostPath(), "--root", reader.root(), "--sg", "/dev/sg0", "version", "1"});
    EXPECT_EQ(both.status, 2);
    // /dev/null exists and can be opened, so the refusal has to come from the check of the node's
    // kind.
    e2e::RunResult notSg =
        e2e::EmuReader::runCommand({e2e::factoryHostPath(), "--sg", "/dev/null", "version", "1"});
    EXPECT_EQ(notSg.status, 3);
    EXPECT_NE(notSg.err.find("no SCSI-generic node"), std::string::npos) << notSg.err;
    for (const char* asked : {"--help", "help"}) {
        e2e::RunResult help = e2e::EmuReader::runCommand({e2e::factoryHostPath(), asked});
        EXPECT_EQ(help.status, 0) << asked;
        EXPECT_NE(help.out.find("usage: factoryhost"), std::string::npos) << asked;
        EXPECT_NE(help.out.find("station --ledger"), std::string::npos) << asked;
    }
}

}  // namespace
}  // namespace factory_test
