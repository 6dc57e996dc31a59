/*
 * Builds repeatable test inputs from small seeds, works out what a store holds after a complete
 * write, and reads back what an emulated reader holds. The expected contents come from byte
 * arithmetic or from host tools run on the reader's device files, while the read-backs go through
 * its port. Scratch files sit under fixed names in the reader's .emu directory, so two signedCard
 * or two keyFiles calls on one reader must not overlap.
 */
#include "StoredState.h"
#include "TempDir.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace robustness {

namespace {

std::string pattern(size_t length, unsigned char seed, unsigned step) {
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i) {
        // The low byte of i * step repeats every 256 bytes, so i >> 8 is added to make
        // neighbouring pages differ: with seed 1 and step 7, byte 0 is 1 and byte 256 is 2.
        bytes[i] = static_cast<char>(seed + i * step + (i >> 8));
    }
    return bytes;
}

// Does no bounds check: the caller must make sure that four bytes are there from at on.
uint32_t le32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (size_t i = 4; i-- > 0;) {
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

// The inode modes of an image already checked by fsck.cramfs: the root inode follows the 64
// bytes of the superblock's header; each inode is mode:16 uid:16, size:24 gid:8, namelen:6
// offset:26 (in 4-byte units), and a directory's entries are inodes followed by their names.
void readModes(const std::string& image, KeyFiles& files) {
    constexpr size_t kRootInode = 64;
    constexpr size_t kInodeSize = 12;
    files.rootMode = le32(image, kRootInode) & 0xFFFF;
    const size_t size = le32(image, kRootInode + 4) & 0xFFFFFF;
    // The low 6 bits are the name length, the rest the offset in 4-byte units: 0x4C0 >> 6 is 19,
    // so the entries start at byte 76, right after the root inode.
    const size_t start = (le32(image, kRootInode + 8) >> 6) * 4;
    for (size_t at = start; at + kInodeSize <= start + size && at + kInodeSize <= image.size();) {
        const size_t nameLength = (le32(image, at + 8) & 0x3F) * 4;
        // Names are padded with NULs to a multiple of 4, which c_str() cuts off: "serial" fills 8
        // bytes.
        const std::string name = image.substr(at + kInodeSize, nameLength).c_str();
        const unsigned mode = le32(image, at) & 0xFFFF;
        if (name == "serial") {
            files.serialMode = mode;
        } else if (name == "data") {
            files.dataMode = mode;
        }
        at += kInodeSize + nameLength;
    }
}

}  // namespace

std::string hostProgram(const std::string& name) {
    // The sbin directories are often not in an ordinary user's PATH, so they are tried by full
    // path.
    for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
        const std::string path = dir + name;
        if (::access(path.c_str(), X_OK) == 0) {
            return path;
        }
    }
    return name;
}

std::string writeIdRecord(unsigned char idSeed, unsigned char companionSeed) {
    std::string record = pattern(8, idSeed, 17) + pattern(1040, companionSeed, 13);
    return record;
}

std::string commandTable(unsigned char seed) {
    std::string cmd = pattern(2182, seed, 7);
    // The pattern gives seed + 1 here, whose bit 3 depends on the seed (7 would give 8), so the
    // byte is set outright.
    cmd[0x100] = '\0';
    return cmd;
}

std::string lookUpTable(unsigned char seed, size_t length) {
    return pattern(length, seed, 11);
}

std::string programmedFlash(const std::string& cmd, const std::string& lut, size_t flashSize) {
    std::string image(65536, '\0');
    image.replace(0, std::min<size_t>(cmd.size(), 2182), cmd.substr(0, 2182));
    image.replace(2182, std::min<size_t>(lut.size(), 63354), lut.substr(0, 63354));
    const size_t length = 2182 + std::min<size_t>(lut.size(), 63354);
    // Whole pages are programmed: a 100-byte table ends at 2282, which rounds up to 9 pages or
    // 2304 bytes, and the last 22 are the image's zeros, not erased 0xFF.
    const size_t pages = (length + 255) / 256;
    std::string flash(flashSize, '\xFF');
    flash.replace(0, pages * 256, image.substr(0, pages * 256));
    return flash;
}

std::string signedCard(const e2e::EmuReader& reader, const std::string& cardBefore) {
    std::string block = reader.readFile("/dev/mtd3").substr(0, 4096);
    const std::string valueText = reader.readFile("/.emu/card-value");
    const unsigned long value = std::strtoul(valueText.c_str(), nullptr, 16);
    // Least significant byte first: 0x12345678 puts 0x78 at 4091 and 0x12 at 4094.
    for (int i = 0; i < 4; ++i) {
        block[4091 + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    // The key lies from 1024 on, zero-padded up to 2047. Its last nonzero byte gives its length: a
    // keyEnd of 1914 makes 891 bytes. An area of zeros only means no key.
    const size_t keyEnd = block.find_last_not_of('\0', 2047);
    if (keyEnd == std::string::npos || keyEnd < 1024) {
        return "";
    }
    const std::string dir = reader.root() + "/.emu/";
    writeFile(dir + "sign-block", block);
    writeFile(dir + "sign-key", block.substr(1024, keyEnd - 1023));
    // rsautl pads and signs the bare 20-byte digest, without the DigestInfo prefix that openssl
    // dgst -sign would add. The status of the pipe is that of rsautl.
    const std::string line = "openssl sha1 -binary " + dir +
                             "sign-block | openssl rsautl -sign -inkey " + dir + "sign-key > " +
                             dir + "sign-out";
    e2e::RunResult sign = e2e::EmuReader::runCommand({"/bin/sh", "-c", line});
    const std::string signature = readFile(dir + "sign-out");
    for (const char* name : {"sign-block", "sign-key", "sign-out"}) {
        ::unlink((dir + name).c_str());
    }
    // The upper bound keeps the subtraction below from wrapping around.
    if (sign.status != 0 || signature.size() < 128 || signature.size() > cardBefore.size()) {
        return "";
    }
    std::string card = cardBefore;
    card.replace(card.size() - signature.size(), signature.size(), signature);
    return card;
}

KeyFiles keyFiles(const e2e::EmuReader& reader) {
    KeyFiles files;
    const std::string dir = reader.root() + "/.emu/key-extract";
    std::error_code ignored;
    // Files left by an earlier run could otherwise pass for extracted ones.
    std::filesystem::remove_all(dir, ignored);
    e2e::RunResult fsck = e2e::EmuReader::runCommand(
        {hostProgram("fsck.cramfs"), "--extract=" + dir, reader.hostPath("/dev/mtd2")});
    if (fsck.status == 0) {
        files.valid = true;
        // Tells an empty file from an absent one, since the contents alone may not.
        files.hasSerial = ::access((dir + "/serial").c_str(), F_OK) == 0;
        files.hasData = ::access((dir + "/data").c_str(), F_OK) == 0;
        files.serial = readFile(dir + "/serial");
        files.data = readFile(dir + "/data");
        // Done only once fsck has passed, because readModes relies on a well-formed image.
        readModes(reader.readFile("/dev/mtd2"), files);
    }
    std::filesystem::remove_all(dir, ignored);
    return files;
}

e2e::RunResult factoryHost(const e2e::EmuReader& reader, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {e2e::factoryHostPath(), "--root", reader.root(), "--timeout",
                                     std::to_string(kReplyBoundMs)};
    argv.insert(argv.end(), args.begin(), args.end());
    return e2e::EmuReader::runCommand(argv);
}

factory::Reply onPort(const e2e::EmuReader& reader,
                      const std::function<factory::Reply(factory::FactoryClient&)>& command) {
    // Both objects live for this one call, the port outlasting the client built on it.
    factory::EmuPortTransport port(reader.root(), {kReplyBoundMs, kReplyBoundMs, false});
    factory::FactoryClient client(port);
    return command(client);
}

namespace {

// An empty payload and a reply of another kind both give an empty string.
std::string payloadOf(const factory::Reply& reply) {
    return reply.kind == factory::Reply::Payload
               ? std::string(reply.payload.begin(), reply.payload.end())
               : std::string();
}

}  // namespace

std::string readBackSerial(const e2e::EmuReader& reader) {
    return payloadOf(onPort(reader, [](factory::FactoryClient& c) { return c.getSerial(); }));
}

std::string readBackWriteIdRecord(const e2e::EmuReader& reader) {
    return payloadOf(onPort(reader, [](factory::FactoryClient& c) { return c.getWriteId(); }));
}

}  // namespace robustness
