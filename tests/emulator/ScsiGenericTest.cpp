// The SCSI-generic node of the emulator against a scripted reader on the USB port socket: the
// wrapper it builds from each SG_IO request, the data stage, and the status it reports; the
// standard commands that the reader's port driver answers itself.

#include <fcntl.h>
#include <poll.h>
#include <scsi/sg.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "DeviceModel.h"
#include "EmuRoot.h"
#include "TempDir.h"

#include "UsbPort.h"

namespace emu {
// Requests go straight to this model's open, ioctl and closed, so no kernel sg driver or USB
// hardware takes part. A PortResponder thread plays the other end of the port's Unix socket,
// recording what the model sends and answering as the test's script says. Scripts write into the
// test's local variables from that thread, so tests read them after the responder has been
// destroyed and its thread joined. The clock rate file lets long SCSI time-outs pass in
// milliseconds.
DeviceModel* scsiGenericDevice();
}

namespace {

using Bytes = std::vector<uint8_t>;

// The numbers that scsi/sg.h names SG_IO and SG_GET_VERSION_NUM.
constexpr uint32_t kSgIo = 0x2285;
constexpr uint32_t kSgGetVersionNum = 0x2282;

// A temporary reader root with ROOT/dev/sg0 and ROOT/.emu.
class TempRoot {
  public:
    // sg0 is an ordinary empty file: the model's open needs a path that exists, not a real device
    // node.
    TempRoot() {
        ::mkdir((dir_ + "/dev").c_str(), 0755);
        ::mkdir((dir_ + "/.emu").c_str(), 0755);
        ::close(::open((dir_ + "/dev/sg0").c_str(), O_WRONLY | O_CREAT, 0644));
    }
    const std::string& dir() const { return dir_; }
    // The programs' clock runs rate times faster (reader-emu init --clock-rate).
    void setClockRate(int rate) const { std::ofstream(dir_ + "/.emu/clock-rate") << rate << "\n"; }

  private:
    // Must stay above dir_, whose initializer reads temp_.path(); members are initialized in the
    // order of their declaration.
    TempDir temp_{"sg-test"};
    const std::string dir_ = temp_.path();
};

// Receives one message, waiting at most timeoutMs; empty and false on a time-out or hang-up.
bool receive(int fd, Bytes& message, int timeoutMs = 5000) {
    // The port is a SOCK_SEQPACKET socket, which keeps message boundaries, so one recv yields one
    // whole message and never joins two.
    pollfd waiter{fd, POLLIN, 0};
    // On a time-out the vector keeps what it held before; it is cleared further down, when recv
    // fails or returns nothing.
    if (::poll(&waiter, 1, timeoutMs) <= 0) {
        return false;
    }
    // Room for 131072 bytes; recv would cut a longer message to that. The vector shrinks to the
    // received size afterwards.
    message.resize(1 << 17);
    ssize_t n = ::recv(fd, message.data(), message.size(), 0);
    // Zero means that the peer hung up, which is how the scripts' receive loops normally end.
    if (n <= 0) {
        message.clear();
        return false;
    }
    message.resize(static_cast<size_t>(n));
    return true;
}

// The reader's side of the port: listens on ROOT/.emu/usbpd.sock and runs a script per accepted
// host connection on a thread of its own.
class PortResponder {
  public:
    using Script = std::function<void(int connection)>;

    // Binds and listens before it starts the thread, so a host may connect as soon as the
    // constructor returns; the connection then waits in the backlog until serve() accepts it. The
    // unlink is needed because bind fails with EADDRINUSE where a socket file already exists.
    PortResponder(const std::string& root, Script script) : script_(std::move(script)) {
        const std::string path = root + "/.emu/usbpd.sock";
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The path and its terminating null must fit sun_path, which is 108 bytes on Linux.
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        path_ = path;
        ::unlink(path.c_str());
        listener_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener_, 4), 0);
        // Started last, since serve() uses listener_, script_ and the atomics at once.
        thread_ = std::thread([this] { serve(); });
    }
    // The join waits for a script that is still running. Tests therefore call closed() on the
    // model first, or give receive a short time-out, so that the script sees the hang-up and
    // returns. After the join, whatever the script captured can be read without a lock.
    ~PortResponder() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
        ::unlink(path_.c_str());
    }
    int connections() const { return connections_; }

  private:
    // Serves connections one at a time: a second host connection stays in the backlog until the
    // script for the first has returned.
    void serve() {
        // Ends once stopped and no host is waiting to be accepted.
        for (;;) {
            pollfd waiter{listener_, POLLIN, 0};
            // The 20 ms limit bounds how long a stop goes unnoticed. stop_ is looked at only when
            // no connection is waiting, so one already queued still gets its script.
            if (::poll(&waiter, 1, 20) <= 0) {
                if (stop_) {
                    return;
                }
                continue;
            }
            int connection = ::accept(listener_, nullptr, nullptr);
            if (connection < 0) {
                return;
            }
            // Counted before the script runs, so a script that reads connections() sees its own
            // connection included: 1 during the first.
            ++connections_;
            script_(connection);
            ::close(connection);
        }
    }

    Script script_;
    std::string path_;
    int listener_ = -1;
    // Set by the test's thread and read by the serving thread; connections_ goes the other way.
    // Both are atomic because no lock guards them.
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

// Reads four bytes, least significant first: 55 53 42 43 gives 0x43425355. The top byte is cast
// before its shift because it would otherwise be promoted to int, where a value of 0x80 or more
// shifted by 24 does not fit. The vector must hold at least at + 4 bytes.
uint32_t le32(const Bytes& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// Gives every test a fresh root and an open descriptor on its sg0. Many tests call closed()
// themselves to make the model hang up; the descriptor stays open, and a later request on it
// connects again.
class ScsiGenericTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fd_ = model()->open(root_, "/dev/sg0", O_RDWR, 0);
        ASSERT_GE(fd_, 0) << std::strerror(errno);
    }
    void TearDown() override {
        // The model is told while the number still belongs to this descriptor; after ::close the
        // system may hand the same number out again.
        model()->closed(fd_);
        ::close(fd_);
    }
    static emu::DeviceModel* model() { return emu::scsiGenericDevice(); }

    // A request with the vendor command block 20 00 SUB 00 PHASE ARG.
    sg_io_hdr_t request(uint8_t sub, uint8_t phase, int direction, Bytes& data,
                        unsigned timeoutMs = 3000) {
        // The header points into this member, so a further call to request() changes the command
        // block of any header built earlier. Issue one request before building the next.
        cdb_ = {0x20, 0, sub, 0, phase, 0x07, 0, 0, 0, 0};
        sg_io_hdr_t io{};
        io.interface_id = 'S';
        io.dxfer_direction = direction;
        io.cmd_len = static_cast<unsigned char>(cdb_.size());
        io.cmdp = cdb_.data();
        io.dxfer_len = static_cast<unsigned>(data.size());
        io.dxferp = data.empty() ? nullptr : data.data();
        io.timeout = timeoutMs;
        // Implausible starting values: a test can tell a result that the model wrote from a field
        // it never touched.
        io.resid = -99;
        io.host_status = 0xEE;
        return io;
    }
    int sgIo(sg_io_hdr_t& io) {
        return model()->ioctl(root_, fd_, kSgIo, reinterpret_cast<unsigned long>(&io));
    }

    TempRoot temp_;
    // Built from temp_, which must therefore be declared before it.
    emu::EmuRoot root_{temp_.dir()};
    int fd_ = -1;
    Bytes cdb_;
};

TEST_F(ScsiGenericTest, DataInBuildsTheWrapperAndReportsTheResidue) {
    std::vector<Bytes> wrappers;
    int connections = 0;
    {
        // The first wrapper is answered with eight ASCII digits, later ones with four FF bytes, so
        // the second request comes up short. The loop ends when the host hangs up.
        PortResponder port(temp_.dir(), [&](int c) {
            Bytes cbw;
            while (receive(c, cbw)) {
                wrappers.push_back(cbw);
                const Bytes reply = wrappers.size() == 1
                                        ? Bytes{'0', '1', '0', '0', '0', '0', '1', '0'}
                                        : Bytes{0xFF, 0xFF, 0xFF, 0xFF};
                ::send(c, reply.data(), reply.size(), 0);
            }
        });
        Bytes in(8, 0xAA);
        sg_io_hdr_t io = request(0x01, 1, SG_DXFER_FROM_DEV, in);
        // A successful call must leave errno alone, so it is given a value that no step would set
        // by chance.
        errno = 1234;
        ASSERT_EQ(sgIo(io), 0);
        EXPECT_EQ(errno, 1234);
        EXPECT_EQ(std::string(in.begin(), in.end()), "01000010");
        EXPECT_EQ(io.status, 0);
        EXPECT_EQ(io.host_status, 0);
        EXPECT_EQ(io.driver_status, 0);
        EXPECT_EQ(io.resid, 0);
        EXPECT_EQ(io.info & SG_INFO_OK_MASK, static_cast<unsigned>(SG_INFO_OK));

        // A 4-byte result where 8 bytes were asked for: residue 4, the rest of the buffer
        // untouched.
        Bytes second(8, 0xAA);
        sg_io_hdr_t io2 = request(0x5F, 1, SG_DXFER_FROM_DEV, second);
        ASSERT_EQ(sgIo(io2), 0);
        EXPECT_EQ(io2.resid, 4);
        EXPECT_EQ(io2.host_status, 0);
        EXPECT_EQ(second, (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xAA, 0xAA, 0xAA, 0xAA}));
        model()->closed(fd_);  // hangs up, so that the responder's script ends
        // Taken while the responder still exists; leaving the block joins its thread, and wrappers
        // may then be read.
        connections = port.connections();
    }

    ASSERT_EQ(wrappers.size(), 2u);
    const Bytes& cbw = wrappers[0];
    // The USB Bulk-Only command block wrapper: signature (4 bytes), tag (4), transfer length (4),
    // flags, LUN and command length (1 each), then a 16-byte command field, 31 in all.
    ASSERT_EQ(cbw.size(), 31u);
    EXPECT_EQ(le32(cbw, 0), 0x43425355u);
    EXPECT_EQ(le32(cbw, 8), 8u);
    // Bit 7 of the flags means device to host; the data-out test expects 0x00 here.
    EXPECT_EQ(cbw[12], 0x80);
    EXPECT_EQ(cbw[13], 0);
    EXPECT_EQ(cbw[14], 10);
    EXPECT_EQ(Bytes(cbw.begin() + 15, cbw.begin() + 25),
              (Bytes{0x20, 0, 0x01, 0, 1, 7, 0, 0, 0, 0}));
    // The command is 10 bytes in a 16-byte field, so the last 6 must be zero padding.
    EXPECT_EQ(Bytes(cbw.begin() + 25, cbw.end()), Bytes(6, 0));
    EXPECT_EQ(le32(wrappers[1], 4), le32(cbw, 4) + 1) << "each wrapper takes the next tag";
    // Byte 17 is byte 2 of the command block, which starts at 15: the SUB value of the second
    // request.
    EXPECT_EQ(wrappers[1][17], 0x5F);
    EXPECT_EQ(connections, 1) << "one connection serves the descriptor";
}

TEST_F(ScsiGenericTest, DataOutSendsWrapperThenPayloadAndNoneOnlyTheWrapper) {
    std::vector<Bytes> messages;
    // Contains a null and an FF byte, so a payload handled as a C string would arrive cut short.
    Bytes payload = {'S', 'N', '-', '1', 0x00, 0xFF};
    {
        PortResponder port(temp_.dir(), [&](int c) {
            Bytes m;
            while (receive(c, m, 500)) {
                messages.push_back(m);
            }
        });
        sg_io_hdr_t out = request(0x5E, 1, SG_DXFER_TO_DEV, payload);
        ASSERT_EQ(sgIo(out), 0);
        EXPECT_EQ(out.resid, 0);
        EXPECT_EQ(out.host_status, 0);
        Bytes none;
        sg_io_hdr_t empty = request(0x5E, 1, SG_DXFER_NONE, none);
        ASSERT_EQ(sgIo(empty), 0);
        EXPECT_EQ(empty.resid, 0);
        model()->closed(fd_);
    }

    // Wrapper and payload from the first request, then a lone wrapper from the one without data.
    // Message boundaries show that wrapper and payload are sent separately.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(le32(messages[0], 8), payload.size());
    EXPECT_EQ(messages[0][12], 0x00);
    EXPECT_EQ(messages[1], payload);
    EXPECT_EQ(le32(messages[2], 8), 0u);
    EXPECT_EQ(messages[2][12], 0x00);
    EXPECT_EQ(messages[2].size(), 31u);
}

// The time-out is the caller's on the program's clock: ten minutes at a rate of 100000 pass in
// 6 ms. As the kernel witness showed, the data stage gets nothing (resid: all of it), host
// status DID_TIME_OUT, driver status 0, and the port is reset.
TEST_F(ScsiGenericTest, AnUnansweredRequestTimesOutOnTheProgramsClockAndResetsThePort) {
    constexpr unsigned kTenMinutesMs = 600000;
    temp_.setClockRate(100000);
    Bytes afterWrapper;
    {
        PortResponder port(temp_.dir(), [&](int conn) {
            Bytes cbw;
            receive(conn, cbw);
            // The 60 seconds are real time and only an upper limit: receive returns as soon as the
            // next message arrives.
            receive(conn, afterWrapper, 60000);  // no reply; what the host sends next
        });
        Bytes in(24, 0x11);
        const Bytes untouched = in;
        sg_io_hdr_t io = request(0x42, 1, SG_DXFER_FROM_DEV, in, kTenMinutesMs);
        ASSERT_EQ(sgIo(io), 0);
        EXPECT_EQ(io.host_status, 0x03 /* DID_TIME_OUT */);
        EXPECT_EQ(io.driver_status, 0) << "no DRIVER_TIMEOUT: a 6.1 kernel leaves it 0";
        EXPECT_EQ(io.info & SG_INFO_OK_MASK, static_cast<unsigned>(SG_INFO_CHECK));
        EXPECT_EQ(io.status, 0);
        EXPECT_EQ(io.sb_len_wr, 0);
        EXPECT_EQ(io.resid, 24);
        // Real time spent is about 6 ms, so a duration measured on the real clock would fall far
        // below 600000.
        EXPECT_GE(io.duration, kTenMinutesMs) << "counted on the program's clock";
        EXPECT_EQ(in, untouched);
    }
    EXPECT_EQ(std::string(afterWrapper.begin(), afterWrapper.end()),
              std::string(emu::UsbPort::kResetMessage, sizeof emu::UsbPort::kResetMessage))
        << "the port reset follows the time-out";
}

// A device that sends more than the transfer length babbles: usb-storage reports CHECK CONDITION
// with its own sense data, ILLEGAL REQUEST / INVALID FIELD IN CDB (24h/00h), and sg copies the
// sense up to the caller's buffer length.
TEST_F(ScsiGenericTest, AnOversizeReplyIsCheckConditionWithSenseData) {
    // Fixed-format sense data: the key is in byte 2, the count of bytes after byte 7 is in byte 7
    // (0x0A, so 8 + 10 = 18 in all), and the additional sense code is in byte 12.
    const Bytes sense = {0x70, 0, 0x05, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x24, 0x00, 0, 0, 0, 0};
    const struct {
        unsigned char room;  // mx_sb_len
        unsigned char written;
        bool buffer;           // sbp given
        unsigned char driver;  // DRIVER_SENSE only where sg copied sense
    } cases[] = {{32, 18, true, 0x08}, {8, 8, true, 0x08}, {0, 0, true, 0}, {32, 0, false, 0}};
    for (const auto& c : cases) {
        // Labels the cases 321, 81, 1 and 320 in failure messages.
        SCOPED_TRACE(static_cast<int>(c.room) * 10 + c.buffer);
        PortResponder port(temp_.dir(), [&](int conn) {
            Bytes cbw;
            if (receive(conn, cbw)) {
                Bytes reply(12, 0x5A);
                ::send(conn, reply.data(), reply.size(), 0);
            }
            // Keeps the connection open after the reply. If the script returned at once, serve()
            // would close the socket while the host may still be using it.
            receive(conn, cbw, 3000);  // until the host hangs up
        });
        Bytes in(8, 0x11);
        Bytes senseBuffer(32, 0xEE);
        sg_io_hdr_t io = request(0x01, 1, SG_DXFER_FROM_DEV, in, 200);
        io.mx_sb_len = c.room;
        io.sbp = c.buffer ? senseBuffer.data() : nullptr;
        io.sb_len_wr = 0xEE;
        ASSERT_EQ(sgIo(io), 0);
        EXPECT_EQ(io.status, 0x02 /* CHECK CONDITION */);
        EXPECT_EQ(io.masked_status, 0x01);
        EXPECT_EQ(io.host_status, 0);
        EXPECT_EQ(io.driver_status, c.driver) << "DRIVER_SENSE with sense copied, else 0";
        EXPECT_EQ(io.info & SG_INFO_OK_MASK, static_cast<unsigned>(SG_INFO_CHECK));
        EXPECT_EQ(io.sb_len_wr, c.written);
        EXPECT_EQ(Bytes(senseBuffer.begin(), senseBuffer.begin() + c.written),
                  Bytes(sense.begin(), sense.begin() + c.written));
        EXPECT_EQ(Bytes(senseBuffer.begin() + c.written, senseBuffer.end()),
                  Bytes(32 - c.written, 0xEE))
            << "written past the sense length";
        // Eight bytes were asked for and eight were filled, so nothing is left over although the
        // reply had twelve.
        EXPECT_EQ(io.resid, 0);
        EXPECT_EQ(in, Bytes(8, 0x5A)) << "only the transfer length is copied";
        // Hangs up before the responder goes out of scope, so that its join need not wait for the
        // script's time-out. The next round connects to a new responder through the same
        // descriptor.
        model()->closed(fd_);
    }
}

// The standard commands are the port driver's: answered as the kernel witness's stand-in answers
// them (the INQUIRY bytes and READ(10)'s refusal as the real kernel reported them), one after the
// other on one descriptor, and none reaches the service.
TEST_F(ScsiGenericTest, StandardCommandsAreAnsweredByThePortDriver) {
    // Eight header bytes and 28 of identity make 36. Byte 4 counts what follows it: 0x1f is 31, or
    // 36 - 5.
    Bytes inquiry = {0x00, 0x80, 0x02, 0x02, 0x1f, 0, 0, 0};
    const std::string identity = "Reader  Factory port    1.0 ";  // vendor, product, revision
    inquiry.insert(inquiry.end(), identity.begin(), identity.end());
    Bytes noSense(18, 0);
    noSense[0] = 0x70;
    noSense[7] = 10;
    // Key 5 is ILLEGAL REQUEST and code 20h is INVALID COMMAND OPERATION CODE.
    Bytes refused = noSense;
    refused[2] = 0x05;
    refused[12] = 0x20;
    // In each row resid is the length less the bytes in data: 64 - 36 = 28, 36 - 5 = 31, 192 - 4 =
    // 188, and all 512 for the refused READ(10). The order matters at the end: the last REQUEST
    // SENSE must follow READ(10) to show that the refusal's sense is no longer pending.
    const struct {
        const char* what;
        Bytes cdb;
        int direction;
        unsigned length;
        unsigned char status;
        int resid;
        Bytes data;   // the bytes that came
        Bytes sense;  // what sg wrote to the sense buffer
    } rows[] = {
        {"INQUIRY", {0x12, 0, 0, 0, 36, 0}, SG_DXFER_FROM_DEV, 36, 0, 0, inquiry, {}},
        {"INQUIRY into more room",
         {0x12, 0, 0, 0, 36, 0},
         SG_DXFER_FROM_DEV,
         64,
         0,
         28,
         inquiry,
         {}},
        {"INQUIRY of 5 bytes",
         {0x12, 0, 0, 0, 5, 0},
         SG_DXFER_FROM_DEV,
         36,
         0,
         31,
         Bytes(inquiry.begin(), inquiry.begin() + 5),
         {}},
        {"TEST UNIT READY", {0x00, 0, 0, 0, 0, 0}, SG_DXFER_NONE, 0, 0, 0, {}, {}},
        {"REQUEST SENSE", {0x03, 0, 0, 0, 18, 0}, SG_DXFER_FROM_DEV, 18, 0, 0, noSense, {}},
        {"READ CAPACITY(10)",
         {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         SG_DXFER_FROM_DEV,
         8,
         0,
         0,
         {0, 0, 0, 0, 0, 0, 0x02, 0},
         {}},
        {"MODE SENSE(6)",
         {0x1A, 0, 0x3F, 0, 192, 0},
         SG_DXFER_FROM_DEV,
         192,
         0,
         188,
         {3, 0, 0, 0},
         {}},
        {"PREVENT ALLOW MEDIUM REMOVAL", {0x1E, 0, 0, 0, 1, 0}, SG_DXFER_NONE, 0, 0, 0, {}, {}},
        {"READ(10)",
         {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0},
         SG_DXFER_FROM_DEV,
         512,
         2,
         512,
         {},
         refused},
        {"REQUEST SENSE after it: taken by usb-storage",
         {0x03, 0, 0, 0, 18, 0},
         SG_DXFER_FROM_DEV,
         18,
         0,
         0,
         noSense,
         {}},
    };
    std::vector<Bytes> reached;
    {
        PortResponder port(temp_.dir(), [&](int conn) {
            Bytes m;
            while (receive(conn, m, 500)) {
                reached.push_back(m);
            }
        });
        for (const auto& row : rows) {
            SCOPED_TRACE(row.what);
            Bytes data(row.length, 0xAA);
            Bytes cdb = row.cdb;
            Bytes sense(32, 0xEE);
            sg_io_hdr_t io{};
            io.interface_id = 'S';
            io.dxfer_direction = row.direction;
            io.cmd_len = static_cast<unsigned char>(cdb.size());
            io.cmdp = cdb.data();
            io.dxfer_len = row.length;
            io.dxferp = data.empty() ? nullptr : data.data();
            io.mx_sb_len = static_cast<unsigned char>(sense.size());
            io.sbp = sense.data();
            io.timeout = 3000;
            ASSERT_EQ(sgIo(io), 0);
            EXPECT_EQ(io.status, row.status);
            EXPECT_EQ(io.host_status, 0);
            EXPECT_EQ(io.driver_status, row.sense.empty() ? 0 : 0x08 /* DRIVER_SENSE */);
            EXPECT_EQ(io.resid, row.resid);
            EXPECT_EQ(io.info & SG_INFO_OK_MASK,
                      static_cast<unsigned>(row.status == 0 ? SG_INFO_OK : SG_INFO_CHECK));
            // Compares just the bytes that came, as counted by resid; the fill beyond them is not
            // looked at.
            EXPECT_EQ(Bytes(data.begin(), data.begin() + (row.length - io.resid)), row.data);
            // sb_len_wr is 0 where no sense was written, which gives an empty vector to match the
            // row's.
            EXPECT_EQ(Bytes(sense.begin(), sense.begin() + io.sb_len_wr), row.sense);
        }
        model()->closed(fd_);
    }
    EXPECT_TRUE(reached.empty()) << "a standard command reached the service";
}

TEST_F(ScsiGenericTest, ConnectionIsDroppedAfterATimeOutAndMadeAnewForTheNextRequest) {
    temp_.setClockRate(1000);
    // The script refers to port, which is still being constructed here. That works because the
    // thread starts at the end of the constructor, when connections_ already has its value. The
    // second connection is accepted only after the first script returns, so the host must drop the
    // first for the next request to be answered.
    PortResponder port(temp_.dir(), [&](int conn) {
        Bytes cbw;
        while (receive(conn, cbw, 3000)) {
            // The first connection's request gets no answer; later ones are answered.
            if (port.connections() > 1) {
                ::send(conn, "ABCDEFGH", 8, 0);
            }
        }
    });
    Bytes in(8);
    // At a rate of 1000 these 150 ms pass in 0.15 ms, while the 3000000 ms of the next request
    // leave 3 real seconds for the reconnection and the answer.
    sg_io_hdr_t late = request(0x01, 1, SG_DXFER_FROM_DEV, in, 150);
    ASSERT_EQ(sgIo(late), 0);
    EXPECT_EQ(late.host_status, 0x03);
    sg_io_hdr_t next = request(0x01, 1, SG_DXFER_FROM_DEV, in, 3000000);
    ASSERT_EQ(sgIo(next), 0);
    EXPECT_EQ(next.host_status, 0);
    EXPECT_EQ(std::string(in.begin(), in.end()), "ABCDEFGH");
    // Ends the script's loop before the responder is destroyed at the end of the test.
    model()->closed(fd_);
    EXPECT_EQ(port.connections(), 2);
}

TEST_F(ScsiGenericTest, NoServiceOnThePortIsNoConnectAfterTheTimeOut) {
    temp_.setClockRate(1000);
    Bytes in(8);
    // No responder exists, so there is no socket to connect to. The 10000 ms last 10 ms of real
    // time at this rate.
    sg_io_hdr_t io = request(0x01, 1, SG_DXFER_FROM_DEV, in, 10000);
    ASSERT_EQ(sgIo(io), 0);
    EXPECT_EQ(io.host_status, 0x01 /* DID_NO_CONNECT */);
    EXPECT_EQ(io.info & SG_INFO_OK_MASK, static_cast<unsigned>(SG_INFO_CHECK));
    EXPECT_EQ(io.resid, 8);
}

TEST_F(ScsiGenericTest, MalformedRequestsFailWithTheDriversErrors) {
    Bytes data(8);
    Bytes big(1 << 18);
    // Each case starts from a valid request and spoils one aspect, so the error can be traced to
    // it. The block lengths 5 and 17 are refused here, while other tests pass with 6 and 10.
    const struct {
        const char* what;
        std::function<void(sg_io_hdr_t&)> spoil;
        int error;
    } cases[] = {
        {"interface id", [](sg_io_hdr_t& io) { io.interface_id = 'Q'; }, ENOSYS},
        {"short command block", [](sg_io_hdr_t& io) { io.cmd_len = 5; }, EMSGSIZE},
        {"long command block", [](sg_io_hdr_t& io) { io.cmd_len = 17; }, EMSGSIZE},
        {"no command block", [](sg_io_hdr_t& io) { io.cmdp = nullptr; }, EMSGSIZE},
        {"direction", [](sg_io_hdr_t& io) { io.dxfer_direction = -7; }, EINVAL},
        {"no buffer", [](sg_io_hdr_t& io) { io.dxferp = nullptr; }, EFAULT},
        {"scatter list", [](sg_io_hdr_t& io) { io.iovec_count = 1; }, EINVAL},
        {"too long",
         [&](sg_io_hdr_t& io) {
             // The buffer really has the 262144 bytes claimed, which leaves the length itself as
             // the reason for the refusal.
             io.dxferp = big.data();
             io.dxfer_len = static_cast<unsigned>(big.size());
         },
         EINVAL},
    };
    for (const auto& c : cases) {
        sg_io_hdr_t io = request(0x01, 1, SG_DXFER_FROM_DEV, data);
        c.spoil(io);
        errno = 0;
        EXPECT_EQ(sgIo(io), -1) << c.what;
        EXPECT_EQ(errno, c.error) << c.what;
    }
    errno = 0;
    EXPECT_EQ(model()->ioctl(root_, fd_, kSgIo, 0), -1);
    EXPECT_EQ(errno, EFAULT);
    errno = 0;
    EXPECT_EQ(model()->ioctl(root_, fd_, 0x2286, 0), -1) << "an unknown request";
    EXPECT_EQ(errno, ENOTTY);
    int version = 0;
    EXPECT_EQ(
        model()->ioctl(root_, fd_, kSgGetVersionNum, reinterpret_cast<unsigned long>(&version)), 0);
    // sg numbers its versions as major * 10000 and up, so this asks for version 3, the one that
    // brought sg_io_hdr.
    EXPECT_GE(version, 30000);
}

// Sets or clears CAP_SYS_RAWIO in this thread's effective set; false where it cannot be set.
bool setRawIo(bool on) {
    // Pid 0 means the calling thread. Version 3 of the interface takes two data structures of 32
    // capabilities each; CAP_SYS_RAWIO falls in the first.
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    // A capability can be made effective only if it is permitted, so without this check a cleared
    // one could not be set again.
    if (::syscall(SYS_capget, &header, data) != 0 ||
        (data[0].permitted & (1U << CAP_SYS_RAWIO)) == 0) {
        return false;
    }
    // Changes one bit of the sets just read; the permitted set stays whole, which lets a later
    // call with true undo this one.
    data[0].effective =
        on ? data[0].effective | (1U << CAP_SYS_RAWIO) : data[0].effective & ~(1U << CAP_SYS_RAWIO);
    return ::syscall(SYS_capset, &header, data) == 0;
}

// The kernel's command filter: the reader's vendor command needs CAP_SYS_RAWIO (EPERM and
// nothing on the port without it), a read-safe command does not.
TEST_F(ScsiGenericTest, VendorCommandNeedsRawIo) {
    if (!setRawIo(false)) {
        GTEST_SKIP() << "CAP_SYS_RAWIO is not in this process's permitted set";
    }
    Bytes in(8, 0xAA);
    sg_io_hdr_t vendor = request(0x01, 1, SG_DXFER_FROM_DEV, in, 100);
    errno = 0;
    const int refused = sgIo(vendor);
    // Saved at once, since the calls that follow may change errno.
    const int error = errno;
    sg_io_hdr_t inquiry = request(0x01, 1, SG_DXFER_FROM_DEV, in, 1);
    // The header already points at cdb_, so changing the operation code in place turns the built
    // request into an INQUIRY.
    cdb_[0] = 0x12;  // INQUIRY
    const int inquired = sgIo(inquiry);
    // Restored before the results are checked, so that a failed expectation does not leave this
    // thread without the capability for later tests.
    ASSERT_TRUE(setRawIo(true));
    EXPECT_EQ(refused, -1);
    EXPECT_EQ(error, EPERM);
    // 0xEE is the value request() put there, so finding it shows that the header was not filled
    // in.
    EXPECT_EQ(vendor.host_status, 0xEE) << "the refused request went to the port";
    EXPECT_EQ(inquired, 0);
    EXPECT_EQ(inquiry.host_status, 0) << "the port driver answers INQUIRY, with no service too";
    EXPECT_EQ(inquiry.status, 0);
}

// A served path is /dev/sg followed by digits and nothing else; the last case shows that the match
// must begin at the start of the path.
TEST(ScsiGenericNode, ServesNumberedNodesOnly) {
    const struct {
        const char* path;
        bool served;
    } cases[] = {
        {"/dev/sg0", true},    {"/dev/sg12", true}, {"/dev/sg", false},   {"/dev/sga", false},
        {"/dev/sg0/x", false}, {"/dev/sda", false}, {"/xdev/sg0", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(emu::scsiGenericDevice()->serves(c.path), c.served) << c.path;
    }
}

TEST(ScsiGenericNode, InitCreatesSg0AndAMissingNodeDoesNotOpen) {
    // TempRoot has already made sg0, so it is removed first; otherwise the stat below would
    // succeed without init doing anything.
    TempRoot temp;
    ::unlink((temp.dir() + "/dev/sg0").c_str());
    emu::EmuRoot root(temp.dir());
    emu::Options options;
    ASSERT_EQ(emu::scsiGenericDevice()->init(root, options), 0);
    struct stat st {};
    EXPECT_EQ(::stat((temp.dir() + "/dev/sg0").c_str(), &st), 0);
    errno = 0;
    // sg1 has the form of a served name, but init made no such file, so the open must fail on the
    // missing node.
    EXPECT_EQ(emu::scsiGenericDevice()->open(root, "/dev/sg1", O_RDWR, 0), -1);
    EXPECT_EQ(errno, ENOENT);
}

}  // namespace
