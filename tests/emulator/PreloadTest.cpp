#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "TempDir.h"
#include "e2e/harness/EmuHarness.h"

namespace {

using e2e::EmuReader;

TEST(Preload, ReaderPathsLiveUnderTheRootAndOthersPassThrough) {
    EmuReader reader;
    e2e::RunResult r = reader.run("emu_probe", {"write", "/tmp/note", "hello", "mkdir", "/opt1/x",
                                                "read", "/etc/hostname", "stat", "/tmp/note"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(reader.readFile("/tmp/note"), "hello");
    EXPECT_TRUE(reader.exists("/opt1/x"));
    EXPECT_NE(r.out.find("stat 5 ok"), std::string::npos) << r.out;
    EXPECT_EQ(::access("/opt1/x", F_OK), -1) << "the host's /opt1 was touched";
}

TEST(Preload, RelativePathsFollowAMappedWorkingDirectory) {
    EmuReader reader;
    e2e::RunResult r = reader.run("emu_probe", {"chdir", "/tmp", "write", "rel.txt", "x"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(reader.readFile("/tmp/rel.txt"), "x");
}

// A name of the host's /tmp that no other run uses.
std::string uniqueName(const EmuReader& reader) {
    return "emu-probe-" + reader.root().substr(reader.root().rfind('/') + 1);
}

TEST(Preload, PathsAreNormalisedBeforeTheyAreMapped) {
    EmuReader reader;
    const std::string name = uniqueName(reader);
    const std::vector<std::string> forms = {"//tmp/" + name + "-a", "/./tmp/" + name + "-b",
                                            "/etc/../tmp/" + name + "-c",
                                            "/../tmp//./" + name + "-d"};
    std::vector<std::string> args;
    for (const std::string& path : forms) {
        args.insert(args.end(), {"write", path, "x"});
    }
    args.insert(args.end(), {"mkdir", "//opt1//dir", "stat", "/dev/./fb0"});
    e2e::RunResult r = reader.run("emu_probe", args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    for (const char* suffix : {"-a", "-b", "-c", "-d"}) {
        EXPECT_EQ(reader.readFile("/tmp/" + name + suffix), "x") << suffix;
        EXPECT_NE(::access(("/tmp/" + name + suffix).c_str(), F_OK), 0)
            << "written to the host's /tmp: " << suffix;
    }
    EXPECT_TRUE(reader.exists("/opt1/dir"));
    EXPECT_NE(r.out.find("stat 614400 ok"), std::string::npos) << "the framebuffer: " << r.out;
}

// From a reader directory, ".." climbs the reader's tree (and stops at its "/"), not the host's;
// from a host directory a relative path is the host's.
TEST(Preload, RelativePathsClimbTheReaderTreeFromAReaderDirectory) {
    EmuReader reader;
    const std::string name = uniqueName(reader);
    e2e::RunResult r =
        reader.run("emu_probe", {"chdir", "/tmp", "write", "../opt1/up", "1", "write",
                                 "../../../tmp/" + name, "2", "write", "sub/../same", "3"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(reader.readFile("/opt1/up"), "1");
    EXPECT_EQ(reader.readFile("/tmp/" + name), "2");
    EXPECT_EQ(reader.readFile("/tmp/same"), "3");
    EXPECT_NE(::access(("/tmp/" + name).c_str(), F_OK), 0) << "written to the host's /tmp";

    e2e::RunResult host =
        reader.run("emu_probe", {"write", "../plain", "4"}, "", reader.hostPath("/.emu"));
    EXPECT_EQ(host.status, 0) << host.out << host.err;
    EXPECT_EQ(readFile(reader.root() + "/plain"), "4");
}

// The shell and what it runs get the preload library of their own architecture (an x86 shell
// of an ARM program too): a path no command line shows (/proc/mtd, which the host lacks) reaches
// the model, and no loader complains.
TEST(Preload, ShellChildrenReachTheDeviceModels) {
    EmuReader reader;
    reader.writeFile("/tmp/in", "data");
    e2e::RunResult r = reader.run("emu_probe", {"system", "cp /tmp/in /tmp/out", "popen",
                                                "P=/proc; head -1 $P/mtd", "system", "exit 3"});
    EXPECT_EQ(reader.readFile("/tmp/out"), "data");
    EXPECT_NE(r.out.find("popen> dev:    size   erasesize  name"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("system 768 ok"), std::string::npos)
        << "exit 3 as a wait status: " << r.out;
}

// "command dd cut N": the partition gets the first N bytes and keeps its length, and the
// command fails; a count that is no number lets nothing through. (RAM-like partition: on flash
// the cut would also meet the page size and the bits already programmed.)
TEST(Preload, CutShortRawWriteStoresItsFirstBytesAndFails) {
    EmuReader reader({"--flash=ram"});
    const std::string image(4096, 'A');
    const std::string partition = reader.readFile("/dev/mtd2");
    reader.writeFile("/tmp/key.img", image);
    for (const auto& c : {std::make_pair("command dd cut 1000", size_t{1000}),
                          std::make_pair("command dd cut x", size_t{0})}) {
        reader.writeFile("/dev/mtd2", partition);
        reader.setFaults(std::string(c.first) + "\n");
        e2e::RunResult r =
            reader.run("emu_probe", {"system", "/bin/dd if=/tmp/key.img of=/dev/mtd2 2>/dev/null"});
        EXPECT_NE(r.out.find("system 256 ok"), std::string::npos) << "exit 1: " << r.out;
        EXPECT_EQ(reader.readFile("/dev/mtd2"),
                  image.substr(0, c.second) + partition.substr(c.second))
            << c.first;
    }
}

TEST(Preload, CommandFaultsChangeWhatThePlatformCommandReturns) {
    EmuReader reader;
    reader.setFaults("command cp exit 4\ncommand rm kill\n");
    e2e::RunResult r =
        reader.run("emu_probe", {"system", "cp /tmp/a /tmp/b", "system", "rm -f /tmp/a"});
    EXPECT_NE(r.out.find("system 1024 ok"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("system 9 ok"), std::string::npos) << "killed by SIGKILL: " << r.out;
}

TEST(Preload, MissingNodeFaultAndDeviceRequestFaults) {
    EmuReader reader;
    reader.setFaults("missing /dev/usbpd\n");
    e2e::RunResult missing = reader.run("emu_probe", {"ioctl", "/dev/usbpd", "1234"});
    EXPECT_NE(missing.out.find("open -1 No such file or directory"), std::string::npos)
        << missing.out;

    reader.setFaults("ioctl usbpd * EBUSY\n");
    e2e::RunResult busy = reader.run("emu_probe", {"ioctl", "/dev/usbpd", "1234"});
    EXPECT_NE(busy.out.find("ioctl -1 Device or resource busy"), std::string::npos) << busy.out;

    reader.setFaults("");
    e2e::RunResult unknown = reader.run("emu_probe", {"ioctl", "/dev/usbpd", "1234"});
    EXPECT_NE(unknown.out.find("Inappropriate ioctl"), std::string::npos) << unknown.out;
}

int connectPort(const std::string& path) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            return fd;
        }
        ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

TEST(Preload, UsbPortCarriesOneMessagePerTransfer) {
    EmuReader reader;
    reader.setTrace("usbpd");
    pid_t pid = reader.start("emu_probe", {"echo-port"});
    int host = connectPort(reader.hostPath("/.emu/usbpd.sock"));
    ASSERT_GE(host, 0);
    const char message[] = "USBC-transfer";
    ASSERT_EQ(::send(host, message, sizeof message - 1, 0),
              static_cast<ssize_t>(sizeof message - 1));
    char reply[64] = {};
    ssize_t n = ::recv(host, reply, sizeof reply, 0);
    ::close(host);
    EXPECT_EQ(std::string(reply, n > 0 ? static_cast<size_t>(n) : 0), "refsnart-CBSU");
    e2e::RunResult r = reader.wait(pid);
    EXPECT_NE(r.out.find("port write 13 ok"), std::string::npos) << r.status << r.out << r.err;
    std::vector<std::string> trace = reader.traceLines();
    ASSERT_EQ(trace.size(), 2u);
    EXPECT_NE(trace[0].find("usbpd to-device 13 13"), std::string::npos) << trace[0];
    EXPECT_NE(trace[1].find("usbpd to-host 13 13"), std::string::npos) << trace[1];
}

}  // namespace
