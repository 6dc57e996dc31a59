// factoryhost on a factory PC's SCSI-generic node (--device /dev/sg0, run under the emulator)
// against usbfactory on an emulated reader: every operation gives what the emulator's USB port
// (--root) gives.

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "EmuPortTransport.h"
#include "TempDir.h"
#include "deployment_settings.h"
#include "e2e/harness/EmuHarness.h"

namespace {

using e2e::EmuReader;
using e2e::RunResult;

// A reader running usbfactory, with a SIM script that gives three fields.
class ServiceReader {
  public:
    ServiceReader() {
        const std::string bin = reader.root() + "/.emu/test-bin";
        ::mkdir(bin.c_str(), 0755);
        writeFile(bin + "/getsim.sh", "#!/bin/sh\necho ABCDEFGHIJKLMNOPQRST xy z\n");
        ::chmod((bin + "/getsim.sh").c_str(), 0755);
        reader.addEnv("PATH=" + bin + ":/usr/bin:/bin");
        service = reader.start("usbfactory");
        // Up once its port takes a host: a slow start (qemu-user) would else put the host's
        // waiting notice into one transport's output and not the other's.
        factory::EmuPortTransport port(reader.root(), {20000, 20000});
        EXPECT_EQ(port.open(), 0) << port.error();
        port.close();
    }
    ~ServiceReader() { reader.stop(service); }
    // A file of the test's own under the root; the same name on both readers.
    std::string file(const std::string& name) const { return reader.root() + "/.emu/" + name; }

    EmuReader reader;
    pid_t service = -1;
};

// factoryhost over the emulator's port socket, as the factory tests run it.
RunResult viaRoot(const ServiceReader& r, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {e2e::factoryHostPath(), "--root", r.reader.root(), "--timeout",
                                     "20000"};
    argv.insert(argv.end(), args.begin(), args.end());
    return EmuReader::runCommand(argv);
}

// factoryhost on the SCSI-generic node, run under the emulator as on a factory PC.
RunResult viaDevice(const ServiceReader& r, const std::vector<std::string>& args,
                    const std::string& option = "--device", const std::string& node = "/dev/sg0",
                    const std::string& timeout = "20000",
                    const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv = {
        e2e::emulatorPath(), "run",  r.reader.root(), "--", e2e::factoryHostPath(), option, node,
        "--timeout",         timeout};
    argv.insert(argv.end(), args.begin(), args.end());
    return EmuReader::runCommand(argv, "", env);
}

// Replaces the placeholder @ in each argument by the reader's file directory.
std::vector<std::string> withFiles(const ServiceReader& r, std::vector<std::string> args) {
    for (std::string& arg : args) {
        if (!arg.empty() && arg[0] == '@') {
            arg = r.file(arg.substr(1));
        }
    }
    return args;
}

TEST(SgEndToEnd, EveryOperationGivesTheSameResultsAsThePortSocket) {
    ServiceReader port;
    ServiceReader sg;
    std::string record(1048, '\0');
    for (size_t i = 0; i < record.size(); ++i) {
        record[i] = static_cast<char>(i * 7 + 3);
    }
    writeFile(port.file("record.bin"), record);
    writeFile(sg.file("record.bin"), record);
    const std::string longSerial(4096, 'L');
    writeFile(port.file("long.bin"), longSerial);
    writeFile(sg.file("long.bin"), longSerial);

    const struct {
        std::vector<std::string> args;
        int status;
    } steps[] = {
        {{"version", "0"}, 0},
        {{"version", "1"}, 0},
        {{"version", "2"}, 0},
        {{"version", "3"}, 0},
        {{"version", "4"}, 1},
        {{"connect", "1"}, 0},
        {{"connect", "3"}, 0},
        {{"unlock", "WRONG"}, 1},
        {{"unlock", READER_UNLOCK_PASSCODE}, 0},
        {{"get-serial"}, 1},
        {{"get-writeid"}, 1},
        {{"set-serial", "SN-0001-ABCDEFGHIJKLMNOPQRSTUVWX"}, 0},
        {{"get-serial", "--text"}, 0},
        {{"set-serial", "--hex", ""}, 0},  // no data stage at all
        {{"get-serial"}, 1},
        {{"set-serial", "--file", "@long.bin"}, 0},
        {{"get-serial", "--file", "@serial.bin"}, 0},
        {{"set-writeid", "0011223344556677"}, 0},
        {{"get-writeid"}, 0},
        {{"set-writeid", "--file", "@record.bin"}, 0},
        {{"get-writeid", "--file", "@back.bin"}, 0},
        {{"set-serial", "--hex", "00FF" + std::string(60, '1')}, 0},
        {{"get-serial"}, 0},
        {{"sim"}, 0},
        {{"sim", "--hex"}, 0},
        {{"frobnicate"}, 2},
    };
    // Both services up before the comparison: over the port socket factoryhost says that it
    // waits for a service that is still starting (slow under qemu-user), over sg0 it does not.
    viaRoot(port, {"version", "0"});
    viaDevice(sg, {"version", "0"});
    for (const auto& step : steps) {
        const std::string what = step.args[0] + (step.args.size() > 1 ? " " + step.args[1] : "");
        RunResult a = viaRoot(port, withFiles(port, step.args));
        RunResult b = viaDevice(sg, withFiles(sg, step.args));
        EXPECT_EQ(a.status, step.status) << what << ": " << a.err;
        EXPECT_EQ(b.status, a.status) << what << ": " << b.err;
        EXPECT_EQ(b.out, a.out) << what;
        EXPECT_EQ(b.err, a.err) << what;
    }
    EXPECT_EQ(readFile(sg.file("serial.bin")), longSerial.substr(0, 32));
    EXPECT_EQ(readFile(sg.file("back.bin")), record);
    EXPECT_EQ(readFile(sg.file("back.bin")), readFile(port.file("back.bin")));
    EXPECT_EQ(sg.reader.readFile("/dev/mtd2"), port.reader.readFile("/dev/mtd2"))
        << "both key partitions hold the same image";
}

TEST(SgEndToEnd, OldOptionNameStillWorksAndRequestsAreTraced) {
    ServiceReader sg;
    RunResult set =
        viaDevice(sg, {"set-serial", "ABC"}, "--sg", "/dev/sg0", "20000", {"READER_EMU_TRACE=sg"});
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(set.out, "serial stored (32 bytes)\n");
    RunResult version =
        viaDevice(sg, {"version", "1"}, "--device", "/dev/sg0", "20000", {"READER_EMU_TRACE=sg"});
    ASSERT_EQ(version.status, 0) << version.err;

    std::vector<std::string> requests;
    for (const std::string& line : sg.reader.traceLines()) {
        // PID DEVICE REQUEST ARG RESULT
        const size_t device = line.find(" sg ");
        ASSERT_NE(device, std::string::npos) << line;
        requests.push_back(line.substr(device + 4));
    }
    const std::vector<std::string> expected = {
        "2285 5E/1/out/32 32",  // the serial as data-out, NUL-padded to its field
        "2285 5E/2/in/4 4",     // its 4-byte result
        "2285 01/1/in/8 8",     // the version text
    };
    EXPECT_EQ(requests, expected);
}

TEST(SgEndToEnd, TransportFailuresExitThreeWithTheReason) {
    ServiceReader sg;
    const struct {
        const char* what;
        const char* faults;
        std::string node;
        const char* message;
    } cases[] = {
        {"reader not attached", "", "/dev/sg1", "/dev/sg1"},
        {"request fails in the driver", "ioctl sg 2285 EIO\n", "/dev/sg0", "SG_IO on /dev/sg0"},
    };
    for (const auto& c : cases) {
        sg.reader.setFaults(c.faults);
        RunResult run = viaDevice(sg, {"version", "1"}, "--device", c.node, "2000");
        EXPECT_EQ(run.status, 3) << c.what;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.what << ": " << run.err;
        EXPECT_EQ(run.out, "") << c.what;
    }
    sg.reader.setFaults("");

    // No service on the port: the request ends after the time-out (five minutes on the fast
    // clock), as an unanswered device does.
    EmuReader idle;
    std::vector<std::string> argv = {e2e::emulatorPath(),
                                     "run",
                                     idle.root(),
                                     "--",
                                     e2e::factoryHostPath(),
                                     "--device",
                                     "/dev/sg0",
                                     "--timeout",
                                     "300000",
                                     "version",
                                     "1"};
    RunResult silent = EmuReader::runCommand(argv, "", {"READER_EMU_CLOCK_RATE=1000"});
    EXPECT_EQ(silent.status, 3);
    EXPECT_NE(silent.err.find("did not complete"), std::string::npos) << silent.err;
}

// A request the service never answers (sub-command 0x42 is none of its commands) times out on
// factoryhost's clock, and the kernel's port reset after it ends the command: the next station's
// request is answered at once, not held as a killed station's command is.
TEST(SgEndToEnd, AfterATimeOutThePortIsResetAndTheNextRequestAnswered) {
    ServiceReader sg;
    RunResult late = viaDevice(sg, {"raw", "in", "66", "1", "0", "24"}, "--device", "/dev/sg0",
                               "20000", {"READER_EMU_CLOCK_RATE=1000"});
    EXPECT_EQ(late.status, 3) << late.err;
    EXPECT_NE(late.err.find("did not complete"), std::string::npos) << late.err;
    RunResult next = viaDevice(sg, {"version", "0"});
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(next.out, "01000000\n");
}

// A device that sends more than the transfer length (a babble): usb-storage answers with CHECK
// CONDITION and its own sense data, and factoryhost says so.
TEST(SgEndToEnd, ABabblingDeviceIsReportedWithItsSenseData) {
    EmuReader reader;
    const std::string port = reader.root() + "/.emu/usbpd.sock";
    int listener = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(port.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, port.c_str(), port.size() + 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    std::thread device([listener] {
        int conn = ::accept(listener, nullptr, nullptr);
        if (conn < 0) {
            return;
        }
        unsigned char cbw[64];
        if (::recv(conn, cbw, sizeof cbw, 0) == 31) {
            const std::string reply(4096, 'B');  // far more than any reply of the protocol
            ::send(conn, reply.data(), reply.size(), 0);
        }
        pollfd hangUp{conn, POLLIN, 0};
        ::poll(&hangUp, 1, 10000);
        ::close(conn);
    });
    RunResult run = EmuReader::runCommand({e2e::emulatorPath(), "run", reader.root(), "--",
                                           e2e::factoryHostPath(), "--device", "/dev/sg0",
                                           "--timeout", "5000", "version", "1"});
    device.join();
    ::close(listener);
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_NE(run.err.find("CHECK CONDITION, sense key 5h, ASC/ASCQ 24h/00h"), std::string::npos)
        << run.err;
    EXPECT_EQ(run.out, "");
}

// One node, one host: while one factoryhost has /dev/sg0 (its SIM request held by the reader),
// a second one is refused at once, as the kernel refuses an opener of a node held with O_EXCL.
TEST(SgEndToEnd, NodeInUseByAnotherProgramIsRefused) {
    EmuReader reader;
    const std::string bin = reader.root() + "/.emu/test-bin";
    const std::string release = reader.root() + "/.emu/release";
    ::mkdir(bin.c_str(), 0755);
    writeFile(bin + "/getsim.sh",
              "#!/bin/sh\nfor _ in $(seq 1200); do [ -e " + release +
                  " ] && break; sleep 0.05; done\necho ABCDEFGHIJKLMNOPQRST xy z\n");
    ::chmod((bin + "/getsim.sh").c_str(), 0755);
    reader.addEnv("PATH=" + bin + ":/usr/bin:/bin");
    const pid_t service = reader.start("usbfactory");
    const std::vector<std::string> sim = {
        e2e::emulatorPath(), "run",      reader.root(), "--",    e2e::factoryHostPath(),
        "--device",          "/dev/sg0", "--timeout",   "20000", "sim"};
    RunResult first;
    std::thread holder([&] { first = EmuReader::runCommand(sim); });
    for (int i = 0;
         i < 20000 && reader.errorSoFar(service).find("GetKEOSimInfo : start") == std::string::npos;
         ++i) {
        usleep(1000);
    }
    std::vector<std::string> second = sim;
    second.back() = "get-serial";
    const RunResult refused = EmuReader::runCommand(second);
    writeFile(release, "go\n");
    holder.join();
    EXPECT_EQ(refused.status, 3) << refused.out << refused.err;
    EXPECT_NE(refused.err.find("/dev/sg0 is in use by another program"), std::string::npos)
        << refused.err;
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, "ABCDEFGHIJKLMNOP\nxy\nz\n");
    reader.stop(service);
}

}  // namespace
