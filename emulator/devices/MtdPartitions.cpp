/*
 * Emulates flash partitions on plain image files: writes and erases change the stored bytes as the
 * chosen kind of flash would, and init builds the images and the state beside them. open records
 * each descriptor's partition and node type in a map shared under one lock; duplicated and closed
 * keep it in step, and ioctl and write look descriptors up there. Both change cells through
 * programCells, with faults and power cuts applied on the way. The flash kind is read from a state
 * file at each use. The last functions run host programs, remove trees and measure cramfs images.
 */
#include "MtdPartitions.h"

#include <fcntl.h>
#include <ftw.h>
#include <mtd/mtd-user.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>

#include "Faults.h"

// Passed to posix_spawn, so that host programs inherit this process's environment.
extern char** environ;

namespace emu {
namespace {

// Compared after a little-endian read: on disk the bytes are 45 3D CD 28.
constexpr uint32_t kCramfsMagic = 0x28cd3d45;
constexpr uint32_t kCramfsSuperblockSize = 76;
// mkfs.cramfs -p leaves 512 bytes of boot code before the superblock.
constexpr uint32_t kCramfsPadding = 512;
constexpr char kCramfsSignature[] = "Compressed ROMFS";
constexpr char kDefaultModel[] = "EBR-611";
// IMSI, subscriber number, ICCID.
constexpr char kDefaultSim[] = "310150123456789 15551234567 8901410321111851072";
// A SIM field must fit the service's 256-byte word buffers.
constexpr size_t kMaxSimField = 255;
constexpr size_t kModelFileSize = 32;

const char kHelp[] =
    "  --flash=nand|nor|ram  the kind of the MTD flash (default nand: pages, AND, erase)\n"
    "  --serial=TEXT       key partition (mtd2) holding this serial number, NUL-padded to 32\n"
    "                      bytes (default: blank)\n"
    "  --writeid=16HEX     key partition holding this write ID, DES-enciphered\n"
    "  --model=NAME        model name in /opt1/info/model (default EBR-611)\n"
    "  --sim=\"F1 F2 F3\"    SIM fields printed by emulator/scripts/getsim.sh\n";

// Returns -1 so that a failing init step can report and leave in one statement.
int complain(const std::string& text) {
    std::fprintf(stderr, "reader-emu init: mtd: %s\n", text.c_str());
    return -1;
}

// Each byte is widened before its shift, as a byte of 0x80 or more shifted by 24 would not fit a
// signed int.
uint32_t le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Goes on after partial writes and interrupted calls until all bytes are out. A length of 0
// succeeds without a call.
bool writeAll(int fd, const void* data, size_t length) {
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        ssize_t n = ::write(fd, p, length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Replaces the file's contents but fails if the path itself is a symbolic link. mode applies only
// when the file is created.
bool writeFile(const std::string& path, const std::string& contents, mode_t mode = 0644) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        return false;
    }
    bool ok = writeAll(fd, contents.data(), contents.size());
    // The close comes first in the condition, so the descriptor is released even after a failed
    // write.
    return ::close(fd) == 0 && ok;
}

// On a failed open, contents stays as it was; on a read error it holds the part read so far.
bool readFile(const std::string& path, std::string& contents) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    contents.clear();
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof(buffer))) > 0) {
        contents.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return n == 0;
}

// An erased partition image of its full size.
bool createErased(const std::string& path, uint32_t size) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    std::string erased(MtdPartitions::kEraseSize, '\xFF');
    bool ok = true;
    // Writes whole erase blocks, so a size that is no multiple of the block would be rounded up.
    for (uint32_t done = 0; ok && done < size; done += erased.size()) {
        ok = writeAll(fd, erased.data(), erased.size());
    }
    return ::close(fd) == 0 && ok;
}

// An existing entry counts as success, and its mode is left as it is.
bool makeDirectory(const std::string& path, mode_t mode) {
    return ::mkdir(path.c_str(), mode) == 0 || errno == EEXIST;
}

// An empty text passes, so callers check the length as well.
bool isHex(const std::string& text) {
    for (char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c)) == 0) {
            return false;
        }
    }
    return true;
}

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    std::string word;
    while (in >> word) {
        out.push_back(word);
    }
    return out;
}

// A private scratch directory under ROOT/.emu, removed by the caller.
std::string scratchDirectory(const EmuRoot& root) {
    std::string pattern = root.state("mtd-init.XXXXXX");
    // mkdtemp replaces the X characters in place, so it needs a writable, NUL-terminated copy. An
    // empty result means failure.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    return ::mkdtemp(name.data()) != nullptr ? std::string(name.data()) : std::string();
}

// The 8 write-ID bytes enciphered with the deployment key by the openssl command line.
int encipherWriteId(const std::string& scratch, const std::string& idHex, const std::string& keyHex,
                    std::string& out) {
    if (keyHex.size() != 16 || !isHex(keyHex)) {
        return complain("--writeid: no deployment key (16 hex digits) in this build");
    }
    std::string id;
    // Two digits make one byte, so "3F" becomes 0x3F. The caller has already checked for 16 hex
    // digits, which give the 8 bytes of one DES block.
    for (size_t i = 0; i < idHex.size(); i += 2) {
        id += static_cast<char>(std::strtoul(idHex.substr(i, 2).c_str(), nullptr, 16));
    }
    const std::string clear = scratch + "/id.bin";
    const std::string enciphered = scratch + "/id.des";
    const std::string openssl = findHostProgram("openssl");
    if (openssl.empty()) {
        return complain("--writeid needs the openssl command line");
    }
    // The steps run in order and stop at the first failure. -nopad keeps the output at 8 bytes,
    // where padding would add a second block. Single DES is in OpenSSL's legacy provider, and
    // naming a provider turns off the automatic loading of the default one, so both are listed.
    // The two files stay in scratch for the caller to remove.
    if (!writeFile(clear, id, 0600) ||
        runHostProgram({openssl, "enc", "-des-ecb", "-nopad", "-K", keyHex, "-provider", "legacy",
                        "-provider", "default", "-in", clear, "-out", enciphered}) != 0 ||
        !readFile(enciphered, out) || out.size() != 8) {
        return complain("openssl could not encipher the write ID");
    }
    return 0;
}

// Builds the cramfs image of the key partition and writes it over the erased partition.
int writeKeyImage(const EmuRoot& root, const std::string& scratch, const std::string* serial,
                  const std::string* data) {
    const std::string tree = scratch + "/key";
    const std::string image = scratch + "/key.img";
    // A null serial or data leaves its file out of the image, so the partition holds only what was
    // asked for.
    if (!makeDirectory(tree, 0700) || (serial && !writeFile(tree + "/serial", *serial)) ||
        (data && !writeFile(tree + "/data", *data))) {
        return complain("cannot stage the key files");
    }
    const std::string mkcramfs = findHostProgram("mkfs.cramfs");
    if (mkcramfs.empty() || runHostProgram({mkcramfs, tree, image}) != 0) {
        return complain("mkfs.cramfs could not build the key partition image");
    }
    std::string bytes;
    const MtdPartitions::Partition& keys = MtdPartitions::table()[MtdPartitions::kKeyPartition];
    if (!readFile(image, bytes) || bytes.size() > keys.size) {
        return complain("the key partition image does not fit the partition");
    }
    // Opened without truncation: the image covers only the start of the partition, and the bytes
    // after it must stay 0xFF up to the full 0x40000. The erased partition must therefore exist
    // before this call.
    int fd = ::open(root.map("/dev/mtd2").c_str(), O_WRONLY | O_CLOEXEC);
    bool ok = fd >= 0 && writeAll(fd, bytes.data(), bytes.size());
    if (fd >= 0 && ::close(fd) != 0) {
        ok = false;
    }
    return ok ? 0 : complain("cannot write the key partition");
}

// All three options are taken before the early return, so they are consumed even when the
// partition stays blank. An option given with empty text differs from one not given: an empty
// serial yields a field of zero bytes, while an empty write ID is refused.
int initKeyPartition(const EmuRoot& root, Options& options) {
    const bool hasSerial = options.has("serial");
    const bool hasWriteId = options.has("writeid");
    const std::string serial = options.take("serial");
    const std::string writeId = options.take("writeid");
    const std::string keyHex = options.take("des-key");
    if (!hasSerial && !hasWriteId) {
        return 0;
    }
    if (hasWriteId && (writeId.size() != 16 || !isHex(writeId))) {
        return complain("--writeid takes 16 hex digits");
    }
    if (serial.size() > MtdPartitions::kSerialField) {
        return complain("--serial takes at most 32 bytes");
    }
    // The serial "ABC" is stored as these 3 bytes and 29 zero bytes.
    std::string field = serial;
    field.resize(MtdPartitions::kSerialField, '\0');
    std::string scratch = scratchDirectory(root);
    if (scratch.empty()) {
        return complain("cannot create a scratch directory");
    }
    std::string data;
    int result = hasWriteId ? encipherWriteId(scratch, writeId, keyHex, data) : 0;
    if (result == 0) {
        result = writeKeyImage(root, scratch, hasSerial ? &field : nullptr,
                               hasWriteId ? &data : nullptr);
    }
    // Reached after success and failure alike, so the clear write ID and the staged files do not
    // stay under the root.
    removeTree(scratch);
    return result;
}

// "/opt1/info/model": the name, NUL-filled to 32 bytes (the reader reads the first 32).
int initModel(const EmuRoot& root, Options& options) {
    const std::string model = options.take("model", kDefaultModel);
    // The last comparison catches blanks at the ends: " X" is one word, but the word "X" differs
    // from the text.
    if (model.empty() || words(model).size() != 1 || words(model)[0] != model) {
        return complain("--model takes one name without blanks");
    }
    std::string contents = model;
    // The file has at least one zero byte after the name when the name is longer than 31
    // characters: 40 characters give 41 bytes. "EBR-611" gets 25 zero bytes.
    contents.resize(std::max(kModelFileSize, model.size() + 1), '\0');
    if (!makeDirectory(root.map("/opt1/info"), 0755) ||
        !writeFile(root.map("/opt1/info/model"), contents)) {
        return complain("cannot write /opt1/info/model");
    }
    return 0;
}

int initSim(const EmuRoot& root, Options& options) {
    // Splitting and joining again turns tabs and runs of blanks into single blanks, so the state
    // file holds one line of exactly three fields.
    const std::vector<std::string> fields = words(options.take("sim", kDefaultSim));
    if (fields.size() != 3) {
        return complain("--sim takes three fields separated by blanks");
    }
    for (const std::string& field : fields) {
        if (field.size() > kMaxSimField) {
            return complain("--sim fields take at most 255 characters");
        }
    }
    if (!writeFile(root.state("sim"), fields[0] + " " + fields[1] + " " + fields[2] + "\n")) {
        return complain("cannot write the SIM state");
    }
    return 0;
}

}  // namespace

// The position in this table is the mtd number used in node names, so the order must not change.
// serves and open read a single digit, which limits the table to ten entries.
const std::vector<MtdPartitions::Partition>& MtdPartitions::table() {
    static const std::vector<Partition> partitions = {
        {"Bootloader", 0x00040000},
        {"Kernel", 0x00200000},
        {"Keys", 0x00040000},
        {"Info", 0x00020000},
    };
    return partitions;
}

// Sizes are printed as 8 hex digits without a prefix, so the line of the third partition starts
// with "mtd2: 00040000". snprintf would cut a line at 63 characters.
std::string MtdPartitions::procMtd() {
    std::string text = "dev:    size   erasesize  name\n";
    char line[64];
    for (size_t i = 0; i < table().size(); ++i) {
        std::snprintf(line, sizeof(line), "mtd%zu: %08x %08x \"%s\"\n", i, table()[i].size,
                      kEraseSize, table()[i].name);
        text += line;
    }
    return text;
}

bool MtdPartitions::serves(const std::string& readerPath) const {
    // The longer prefix is tried first, because "/dev/mtdblock0" also starts with "/dev/mtd" and
    // would leave "block0" as its number. With four partitions "/dev/mtd3" is served, while
    // "/dev/mtd4" and "/dev/mtd10" are not.
    for (const char* prefix : {"/dev/mtdblock", "/dev/mtd"}) {
        const size_t length = std::strlen(prefix);
        if (readerPath.compare(0, length, prefix) == 0) {
            const std::string number = readerPath.substr(length);
            return number.size() == 1 && number[0] >= '0' &&
                   number[0] < static_cast<char>('0' + table().size());
        }
    }
    return false;
}

namespace {

// What a descriptor of this model stands for.
struct Node {
    size_t partition = 0;
    bool character = true;  // /dev/mtdN, else /dev/mtdblockN
};

// Must be held for as long as the map or an entry in it is used. nodeOf copies the entry out, so
// its callers do their file work without the lock.
std::mutex nodesLock;
std::map<int, Node>& nodes() {
    // Left allocated so that a close or write during process exit still finds a valid map.
    static std::map<int, Node>* table = new std::map<int, Node>;  // never destroyed
    return *table;
}

// The node of a descriptor; false when it is none of this model's.
bool nodeOf(int fd, Node& node) {
    std::lock_guard<std::mutex> guard(nodesLock);
    auto it = nodes().find(fd);
    if (it == nodes().end()) {
        return false;
    }
    node = it->second;
    return true;
}

// Raw writes reach the flash of a partition through its character device only.
bool inDd() {
    // The program's own name decides which of the two power cut settings bytesBeforeCut asks for.
    return std::strcmp(program_invocation_short_name, "dd") == 0;
}

// The power cut of a raw write: how many of count bytes may still be programmed before it.
size_t bytesBeforeCut(size_t count, bool& cut) {
    // The cut position counts bytes over successive raw writes, not within one. With a cut at 5000
    // and 4096 bytes already programmed, a write of 4096 has room for 904: cut is set and 904 is
    // returned. A write that ends exactly at the position is programmed whole and then cut. A
    // negative position means no cut.
    long at = Faults::current().powerCutAt(inDd() ? "dd" : "write");
    cut = false;
    if (at < 0) {
        return count;
    }
    long room = at - Faults::count("cut-bytes", 0);
    if (room <= static_cast<long>(count)) {
        cut = true;
        count = room > 0 ? static_cast<size_t>(room) : 0;
    }
    Faults::count("cut-bytes", static_cast<long>(count));
    return count;
}

// Programs count bytes of a partition at offset, through a descriptor of the emulator's own (the
// program's may be write-only): the cells end as programming leaves them, or simply hold data
// when erase is set. False when the cells cannot be reached; verified false when the chip
// reports a failed program.
bool programCells(const EmuRoot& root, size_t partition, MtdPartitions::Kind kind,
                  const unsigned char* data, size_t count, int64_t offset, bool& verified) {
    verified = true;
    // A power cut may leave nothing to program, which is no error.
    if (count == 0) {
        return true;
    }
    int fd = ::open(root.map("/dev/mtd" + std::to_string(partition)).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // The old bytes are read first because flash programming combines them with the new ones. The
    // range must lie within the image, as a short read fails before anything is written.
    std::vector<unsigned char> cells(count);
    bool ok = ::pread(fd, cells.data(), count, offset) == static_cast<ssize_t>(count);
    if (ok) {
        // The cells are written back even when verified is false, since a failed program has still
        // cleared bits. The return value speaks only of the file access.
        verified = MtdPartitions::program(kind, cells.data(), data, count);
        ok = ::pwrite(fd, cells.data(), count, offset) == static_cast<ssize_t>(count);
    }
    return ::close(fd) == 0 && ok;
}

bool writeFailsByFault() {
    const Fault* fault = Faults::current().find("mtd", "write-fail");
    // Counted before the fault is looked at, so the number also includes writes made while no
    // fault was set. A fault with "*" or no third word hits each write, one with a number only the
    // write of that count.
    long n = Faults::count("mtd-write");
    if (fault == nullptr) {
        return false;
    }
    const std::string& which = fault->word(2);
    return which == "*" || which.empty() || std::strtol(which.c_str(), nullptr, 10) == n;
}

// The unit that MEMGETINFO reports and that write demands of offset and length. With 1, the
// alignment test passes for NOR and RAM.
uint32_t writeSize(MtdPartitions::Kind kind) {
    return kind == MtdPartitions::Kind::Nand ? MtdPartitions::kNandPageSize : 1;
}

}  // namespace

// A missing or unreadable state file means NAND, as does unknown text. Only three characters are
// compared because init ends the text with a newline.
MtdPartitions::Kind MtdPartitions::kind(const EmuRoot& root) {
    std::string text;
    if (!readFile(root.state("flash"), text)) {
        return Kind::Nand;
    }
    if (text.compare(0, 3, "nor") == 0) {
        return Kind::Nor;
    }
    return text.compare(0, 3, "ram") == 0 ? Kind::Ram : Kind::Nand;
}

// Programming can clear bits but not set them; only an erase brings them back to 1. A cell of 0xF0
// given 0x3C ends as 0x30, and this mismatch is reported for NOR only: NAND returns true with the
// same wrong cell. RAM takes the data as it is. An erased cell, 0xFF, accepts any value.
bool MtdPartitions::program(Kind kind, unsigned char* cell, const unsigned char* data,
                            size_t count) {
    bool verified = true;
    for (size_t i = 0; i < count; ++i) {
        if (kind == Kind::Ram) {
            cell[i] = data[i];
            continue;
        }
        if ((cell[i] & data[i]) != data[i]) {
            verified = false;
        }
        cell[i] &= data[i];
    }
    return kind != Kind::Nor || verified;
}

int MtdPartitions::open(const EmuRoot& root, const std::string& readerPath, int flags,
                        mode_t mode) {
    Faults::refresh(root);
    int fd = openDeviceNode(root, readerPath, flags, mode);
    if (fd >= 0) {
        Node node;
        // The 13 characters compared are the whole of "/dev/mtdblock". The path must be one that
        // serves accepts, since its last character is taken as the partition digit.
        node.character = readerPath.compare(0, 13, "/dev/mtdblock") != 0;
        node.partition = static_cast<size_t>(readerPath.back() - '0');
        std::lock_guard<std::mutex> guard(nodesLock);
        // Overwrites an entry that may remain from an earlier use of the same descriptor number.
        nodes()[fd] = node;
    }
    return fd;
}

// Without this, a descriptor number used again for another file would still be taken for a
// partition. A number not in the map has no effect.
void MtdPartitions::closed(int fd) {
    std::lock_guard<std::mutex> guard(nodesLock);
    nodes().erase(fd);
}

void MtdPartitions::duplicated(int fd, int fd2) {
    std::lock_guard<std::mutex> guard(nodesLock);
    auto it = nodes().find(fd);
    if (it != nodes().end()) {
        // Adding an entry to a std::map leaves iterators valid, so it can still be read here.
        nodes()[fd2] = it->second;
    }
}

int MtdPartitions::ioctl(const EmuRoot& root, int fd, uint32_t request, unsigned long arg) {
    Node node;
    // Block nodes and foreign descriptors get the same ENOTTY as an unknown request.
    if (!nodeOf(fd, node) || !node.character) {
        errno = ENOTTY;
        return -1;
    }
    const Kind flash = kind(root);
    const uint32_t size = table()[node.partition].size;
    if (request == MEMGETINFO) {
        // Zeroed first, so the fields not set below reach the caller as 0.
        mtd_info_user info = {};
        info.type = flash == Kind::Nand  ? MTD_NANDFLASH
                    : flash == Kind::Nor ? MTD_NORFLASH
                                         : MTD_RAM;
        info.flags = flash == Kind::Nand  ? MTD_CAP_NANDFLASH
                     : flash == Kind::Nor ? MTD_CAP_NORFLASH
                                          : MTD_CAP_RAM;
        info.size = size;
        info.erasesize = kEraseSize;
        info.writesize = writeSize(flash);
        std::memcpy(reinterpret_cast<void*>(arg), &info, sizeof info);
        return 0;
    }
    if (request != MEMERASE) {
        errno = ENOTTY;
        return -1;
    }
    erase_info_user erase = {};
    std::memcpy(&erase, reinterpret_cast<const void*>(arg), sizeof erase);
    // start is compared with size before the subtraction, which is unsigned: with size 0x20000 and
    // start 0x40000 it would wrap to 0xFFFE0000 and let nearly any length pass.
    if (erase.length == 0 || erase.start % kEraseSize != 0 || erase.length % kEraseSize != 0 ||
        erase.start > size || erase.length > size - erase.start) {
        errno = EINVAL;
        return -1;
    }
    // Only erases that passed the checks are counted. At the chosen one just the first half is
    // erased: of 0x20000 bytes, 0x10000 become 0xFF and the rest keep their data.
    const bool cut = Faults::count("erase") == Faults::current().powerCutAt("erase");
    const std::vector<unsigned char> erased(cut ? erase.length / 2 : erase.length, 0xFF);
    bool verified = true;
    // Kind::Ram here means a plain overwrite, whatever the real flash is, because the other kinds
    // could not turn a 0 bit back into 1.
    if (!programCells(root, node.partition, Kind::Ram, erased.data(), erased.size(), erase.start,
                      verified)) {
        errno = EIO;
        return -1;
    }
    if (cut) {
        cutPower(root);
    }
    return 0;
}

// A character node goes through the injected fault, the alignment test and the power cut, in this
// order; a block node skips all three and overwrites cells as RAM does.
long MtdPartitions::write(const EmuRoot& root, int fd, const void* data, size_t count,
                          int64_t offset) {
    Node node;
    if (!nodeOf(fd, node)) {
        errno = EBADF;
        return -1;
    }
    const uint32_t size = table()[node.partition].size;
    if (offset < 0 || offset >= size) {
        errno = offset < 0 ? EINVAL : ENOSPC;
        return -1;
    }
    // A write across the end is shortened, and the shorter count is returned: in the 0x20000-byte
    // partition, 0x1000 bytes at 0x1F800 become 0x800. The alignment test below sees the shortened
    // count.
    count = std::min<size_t>(count, size - static_cast<size_t>(offset));
    const Kind flash = node.character ? kind(root) : Kind::Ram;
    if (node.character) {
        // Tested before the alignment, so a misaligned write also advances the fault's count.
        if (writeFailsByFault()) {
            errno = EIO;
            return -1;
        }
        const uint32_t page = writeSize(flash);
        if (offset % page != 0 || count % page != 0) {
            errno = EINVAL;
            return -1;
        }
    }
    bool cut = false;
    const size_t programmed = node.character ? bytesBeforeCut(count, cut) : count;
    bool verified = true;
    if (!programCells(root, node.partition, flash, static_cast<const unsigned char*>(data),
                      programmed, offset, verified)) {
        errno = EIO;
        return -1;
    }
    // The cut comes after the partial data is stored, so the image shows what the interrupted
    // write left behind.
    if (cut) {
        cutPower(root);
    }
    // The caller gets EIO although the cells have changed; a retry meets the bits already cleared.
    if (!verified) {
        errno = EIO;
        return -1;
    }
    return static_cast<long>(count);
}

int MtdPartitions::init(const EmuRoot& root, Options& options) {
    // mkdir makes one level at a time, so parents come before children. The last directory holds
    // the state files and the scratch directories used further down.
    if (!makeDirectory(root.map("/dev"), 0755) || !makeDirectory(root.map("/proc"), 0755) ||
        !makeDirectory(root.map("/opt1"), 0755) || !makeDirectory(root.map("/opt1/keys"), 0755) ||
        !makeDirectory(root.map("/tmp"), 01777) || !makeDirectory(root.state(""), 0755)) {
        return complain("cannot create the directories");
    }
    for (size_t i = 0; i < table().size(); ++i) {
        const std::string number = std::to_string(i);
        const std::string image = root.map("/dev/mtd" + number);
        const std::string block = root.map("/dev/mtdblock" + number);
        ::unlink(block.c_str());
        // An old link is removed above because symlink fails on an existing name. The link's
        // target is the bare "mtd0" and so on, so it still resolves when the root is moved, and
        // both nodes share one image.
        if (!createErased(image, table()[i].size) ||
            ::symlink(("mtd" + number).c_str(), block.c_str()) != 0) {
            return complain("cannot create " + image);
        }
    }
    if (!writeFile(root.map("/proc/mtd"), procMtd(), 0444)) {
        return complain("cannot write /proc/mtd");
    }
    const std::string flash = options.take("flash", "nand");
    if (flash != "nand" && flash != "nor" && flash != "ram") {
        return complain("--flash takes nand, nor or ram");
    }
    if (!writeFile(root.state("flash"), flash + "\n")) {
        return complain("cannot write the flash kind");
    }
    // Runs after the loop above, because the key image is laid over an erased partition. The first
    // failure stops the rest.
    if (initKeyPartition(root, options) != 0 || initModel(root, options) != 0 ||
        initSim(root, options) != 0) {
        return -1;
    }
    return 0;
}

const char* MtdPartitions::initHelp() const {
    return kHelp;
}

DeviceModel* mtdPartitionsDevice() {
    static MtdPartitions device;
    return &device;
}

namespace {

// Each entry of removeTree after what it holds.
int removeEntry(const char* path, const struct stat* st, int type, FTW* walk) {
    (void)st;
    (void)walk;
    // FTW_DP is a directory whose contents have been visited, FTW_DNR one that cannot be read,
    // which rmdir removes only if it is empty. A nonzero return ends the walk.
    const int removed = type == FTW_DP || type == FTW_DNR ? ::rmdir(path) : ::unlink(path);
    return removed == 0 || errno == ENOENT ? 0 : -1;
}

}  // namespace

// A path that does not exist counts as removed.
bool removeTree(const std::string& path) {
    struct stat st = {};
    if (::lstat(path.c_str(), &st) != 0) {
        return errno == ENOENT;
    }
    constexpr int kOpenDirectories = 16;
    // FTW_DEPTH visits contents before their directory, as rmdir needs an empty one. FTW_PHYS does
    // not follow symbolic links, so the link goes and its target stays.
    return ::nftw(path.c_str(), removeEntry, kOpenDirectories, FTW_DEPTH | FTW_PHYS) == 0;
}

// The system directories are searched before PATH and so win over it; they include the sbin ones,
// which a user's PATH often lacks. An empty PATH element stands for the current directory. Returns
// an empty string when nothing is found.
std::string findHostProgram(const std::string& name) {
    std::string dirs = "/usr/sbin:/sbin:/usr/bin:/bin";
    if (const char* path = std::getenv("PATH")) {
        dirs = dirs + ":" + path;
    }
    std::istringstream in(dirs);
    std::string dir;
    while (std::getline(in, dir, ':')) {
        std::string candidate = dir.empty() ? "." : dir;
        candidate.append("/").append(name);
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

// Waits for the program and returns its exit status, or -1 when it could not be started or was
// ended by a signal. argv[0] must be a path, as from findHostProgram, since posix_spawn does not
// search PATH.
int runHostProgram(const std::vector<std::string>& argv, const std::string& outputPath) {
    // A program that cannot run is no exit status (posix_spawn under qemu-user reports a failed
    // exec only as the child's exit 127).
    if (argv.empty() || argv[0].empty() || ::access(argv[0].c_str(), X_OK) != 0) {
        return -1;
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) {
        // The pointers refer to the caller's strings, which outlive the call. The list must end
        // with a null pointer.
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    const std::string output = outputPath.empty() ? "/dev/null" : outputPath;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the child in this order, so descriptor 1 is already the output file when
    // 2 is made a copy of it. Input from /dev/null keeps a program from waiting at a prompt.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    // A signal may interrupt the wait, which is then repeated so that the child is still
    // collected.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Returns the size stored in the image's superblock, or 0 when the file cannot be read or holds no
// valid one.
uint32_t cramfsImageSize(const std::string& imagePath) {
    unsigned char head[kCramfsPadding + kCramfsSuperblockSize] = {};
    int fd = ::open(imagePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    ssize_t got = ::pread(fd, head, sizeof(head), 0);
    struct stat st = {};
    const bool sized = ::fstat(fd, &st) == 0;
    ::close(fd);
    // The buffer takes 588 bytes, but 76 are enough for an image without padding, so a short read
    // is accepted here.
    if (got < static_cast<ssize_t>(kCramfsSuperblockSize) || !sized) {
        return 0;
    }
    for (uint32_t offset : {0u, kCramfsPadding}) {
        // The padded position needs all 588 bytes.
        if (offset + kCramfsSuperblockSize > static_cast<size_t>(got)) {
            break;
        }
        const unsigned char* super = head + offset;
        const uint32_t size = le32(super + 4);
        // The size is counted from the start of the file, so with padding it must be at least 588.
        // It may not exceed the file's length, which rules out a truncated image; extra bytes
        // after the image are accepted.
        if (le32(super) == kCramfsMagic &&
            std::memcmp(super + 16, kCramfsSignature, sizeof(kCramfsSignature) - 1) == 0 &&
            size >= offset + kCramfsSuperblockSize && size <= static_cast<uint64_t>(st.st_size)) {
            return size;
        }
    }
    return 0;
}

}  // namespace emu
