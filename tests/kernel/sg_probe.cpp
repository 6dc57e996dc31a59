// sg_probe NODE: factory requests through SG_IO on a SCSI-generic node, one line each with what
// the SCSI layer reports: status, host and driver status, sense, residue, info and the data that
// came. Then a request that the service never answers (a 300 ms time-out) and one after it, and
// standard commands that the port driver answers itself: INQUIRY and one it refuses (READ(10)),
// with room for the sense and without.
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CbwBuilder.h"

namespace {

// One factory request and how SG_IO is to carry it. The direction is given as an SG_DXFER_ value,
// which run() also turns into the builder's own direction.
struct Row {
    const char* what;
    uint8_t subCommand;
    uint8_t phase;
    int direction;
    unsigned length;
    unsigned timeoutMs;
    // Null leaves the buffer zeroed. Otherwise run() copies length bytes from it, so the literal
    // must hold at least that many, zero padding included.
    const char* payload;  // data-out bytes
};

constexpr uint8_t kVersion = 0x01;
constexpr uint8_t kSetSerial = 0x5E;
constexpr uint8_t kNoSuchCommand = 0x42;
constexpr unsigned kTimeoutMs = 20000;
constexpr unsigned kShortTimeoutMs = 300;
constexpr size_t kSenseSize = 32;

// Order matters: the set-serial data goes out in phase 1 and its 4-byte result is fetched by the
// phase 2 row right after it.
const Row kRows[] = {
    {"version 0, 8 in", kVersion, 1, SG_DXFER_FROM_DEV, 8, kTimeoutMs, nullptr},
    {"version 0, 64 in", kVersion, 1, SG_DXFER_FROM_DEV, 64, kTimeoutMs, nullptr},
    {"version 0, 600 in", kVersion, 1, SG_DXFER_FROM_DEV, 600, kTimeoutMs, nullptr},
    {"set-serial, 32 out", kSetSerial, 1, SG_DXFER_TO_DEV, 32, kTimeoutMs,
     "SG-PROBE-0001\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"},
    {"set-serial result, 4 in", kSetSerial, 2, SG_DXFER_FROM_DEV, 4, kTimeoutMs, nullptr},
};

// The second row shows whether the port still answers once the first has run out of time.
const Row kTimeoutRows[] = {
    {"no such command, 24 in, 300 ms", kNoSuchCommand, 1, SG_DXFER_FROM_DEV, 24, kShortTimeoutMs,
     nullptr},
    {"version 0 after it, 8 in", kVersion, 1, SG_DXFER_FROM_DEV, 8, kTimeoutMs, nullptr},
};

// Standard SCSI commands, for the port driver itself.
struct StandardRow {
    const char* what;
    uint8_t cdb[10];
    unsigned length;
    unsigned char senseRoom;  // mx_sb_len
};

// Byte 4 of INQUIRY is its allocation length, 36, and byte 8 of READ(10) its block count, 1; the
// buffer lengths 36 and 512 match them.
const StandardRow kStandardRows[] = {
    {"INQUIRY, 36 in", {0x12, 0, 0, 0, 36, 0, 0, 0, 0, 0}, 36, kSenseSize},
    {"READ(10) of one block, 512 in", {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 512, kSenseSize},
    {"READ(10), no room for the sense", {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 512, 0},
};

// Two hex digits per byte, or "-" for no bytes, so that a field of the report is never blank.
std::string hex(const uint8_t* data, size_t count) {
    std::string text;
    char byte[3];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(byte, sizeof byte, "%02x", data[i]);
        text += byte;
    }
    return text.empty() ? "-" : text;
}

void report(const char* what, const sg_io_hdr_t& io, const uint8_t* sense, const uint8_t* data,
            bool dataIn) {
    // Kept signed, so a residue larger than the request gives a negative count that prints no
    // data. For 64 bytes asked and a residue of 56, the first 8 bytes are shown.
    const int moved = static_cast<int>(io.dxfer_len) - io.resid;
    std::printf("%s: status %u host %u driver %u sense %s resid %d info %u data %s\n", what,
                io.status, io.host_status, io.driver_status, hex(sense, io.sb_len_wr).c_str(),
                io.resid, io.info & SG_INFO_OK_MASK,
                dataIn && moved > 0 ? hex(data, static_cast<size_t>(moved)).c_str() : "-");
}

// One request; false when SG_IO itself failed (the line says why).
bool transfer(int fd, const char* what, uint8_t* cdb, int direction, std::vector<uint8_t>& data,
              unsigned timeoutMs, unsigned char senseRoom = kSenseSize) {
    uint8_t sense[kSenseSize] = {};
    sg_io_hdr_t io{};
    io.interface_id = 'S';
    io.dxfer_direction = direction;
    io.cmd_len = 10;
    io.cmdp = cdb;
    io.dxferp = data.data();
    io.dxfer_len = static_cast<unsigned>(data.size());
    // Must not exceed kSenseSize, the size of the buffer behind sbp. With 0 no sense can be
    // written back, and the report shows "-" for it.
    io.mx_sb_len = senseRoom;
    io.sbp = sense;
    io.timeout = timeoutMs;
    // Success here means only that the request was carried out: a refused command or a time-out is
    // told in the header's status fields, so it goes on to report() and counts as true.
    if (::ioctl(fd, SG_IO, &io) < 0) {
        std::printf("%s: SG_IO %s\n", what, std::strerror(errno));
        return false;
    }
    report(what, io, sense, data.data(), direction == SG_DXFER_FROM_DEV);
    return true;
}

void run(int fd, const Row& row) {
    factory::Request request;
    request.subCommand = row.subCommand;
    request.phase = row.phase;
    request.direction =
        row.direction == SG_DXFER_TO_DEV ? factory::Direction::DataOut : factory::Direction::DataIn;
    request.transferLength = row.length;
    factory::CbwBuilder builder;
    factory::Cbw cbw = builder.build(request);
    std::vector<uint8_t> data(row.length, 0);
    if (row.payload != nullptr) {
        std::memcpy(data.data(), row.payload, row.length);
    }
    // Only the command block, which starts at byte 15 of the wrapper, is handed over; transfer()
    // takes 10 bytes of it.
    transfer(fd, row.what, &cbw[15], row.direction, data, row.timeoutMs);
}

void runStandard(int fd, const StandardRow& row) {
    uint8_t cdb[10];
    // Copied because cmdp takes a pointer to non-const bytes and the table is const.
    std::memcpy(cdb, row.cdb, sizeof cdb);
    std::vector<uint8_t> data(row.length, 0);
    transfer(fd, row.what, cdb, SG_DXFER_FROM_DEV, data, kTimeoutMs, row.senseRoom);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s NODE\n", argv[0]);
        return 2;
    }
    // O_EXCL keeps other openers off the node while the rows run.
    const int fd = ::open(argv[1], O_RDWR | O_EXCL);
    if (fd < 0) {
        std::printf("open %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    for (const Row& row : kRows) {
        run(fd, row);
    }
    for (const Row& row : kTimeoutRows) {
        run(fd, row);
    }
    for (const StandardRow& row : kStandardRows) {
        runStandard(fd, row);
    }
    ::close(fd);
    // Rows that fail do not change the exit status; their printed lines are the result.
    return 0;
}
