#include "LUMUSBProperty_KEO.h"

#include <dirent.h>
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "DesCipher.h"
#include "SecureWipe.h"
#include "deployment_settings.h"

CLUMUSBProperty_KEO* CLUMUSBProperty_KEO::pProp = nullptr;

namespace {

const char defkey[64] = READER_DEFKEY_BITS;

const char kMountKeys[] = "/bin/mount -t cramfs /dev/mtdblock2 /opt1/keys";
const char kUmountKeys[] = "/bin/umount /opt1/keys";
const char kRemoveStaging[] = "rm -rf /tmp/key /tmp/key.img";
const char kBuildImage[] = "/sbin/mkcramfs key key.img";
const char kWriteImage[] = "/bin/dd if=key.img of=/dev/mtd2";
const char kCompareImage[] = "/usr/bin/cmp key.img /dev/mtd2";
const char kStagingDir[] = "/tmp/key";
const char kImagePath[] = "/tmp/key.img";
const char kKeyDevice[] = "/dev/mtd2";
const char kMountDir[] = "/opt1/keys";
const char kStoredSerial[] = "/opt1/keys/serial";
const char kStoredData[] = "/opt1/keys/data";

// The cramfs superblock at the start of the partition.
constexpr uint32_t kCramfsMagic = 0x28cd3d45;
constexpr std::size_t kCramfsSizeOffset = 4;
constexpr std::size_t kCramfsFlagsOffset = 8;
constexpr uint32_t kCramfsFlagFsidVersion2 = 1;
constexpr std::size_t kCramfsSignatureOffset = 16;
constexpr char kCramfsSignature[] = "Compressed ROMFS";
constexpr std::size_t kCramfsCrcOffset = 32;
constexpr std::size_t kCramfsSuperblockSize = 76;
constexpr std::size_t kCramfsRootInodeOffset = 64;
constexpr std::size_t kCramfsInodeSize = 12;

// Staging is private; the image gets the modes the device's readers expect.
constexpr mode_t kStagingMode = 0700;
constexpr mode_t kImageFileCreateMode = 0600;
constexpr mode_t kKeyDirMode = 0755;
constexpr mode_t kKeyFileMode = 0644;

using Bytes = std::vector<unsigned char>;

// A build, raw write or comparison counts only when it ran and exited 0.
bool keyCommandFailed(int status) {
    return keyCommandNotRun(status) || keyCommandAbnormal(status) ||
           keyCommandExitCode(status) != 0;
}

// Reads a whole file or device. Returns 0, or the errno of the failure.
int readWhole(const char* path, Bytes& out) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    out.clear();
    unsigned char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) != 0) {
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            break;
        }
        out.insert(out.end(), buffer, buffer + n);
    }
    int error = n < 0 ? errno : 0;
    close(fd);
    return error;
}

// The partition holds the image in its first bytes; what follows the image is not compared.
bool partitionHoldsImage() {
    Bytes image;
    Bytes device;
    if (readWhole(kImagePath, image) != 0 || readWhole(kKeyDevice, device) != 0) {
        return false;
    }
    return !image.empty() && image.size() <= device.size() &&
           std::equal(image.begin(), image.end(), device.begin());
}

uint32_t le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The length of the intact cramfs image at the start of content, or 0.
std::size_t intactImageLength(const unsigned char* content, std::size_t length) {
    return keyImageIntact(content, length) ? le32(content + kCramfsSizeOffset) : 0;
}

// Whether the root directory of an intact cramfs image lists a file of this name.
bool imageHoldsFile(const Bytes& image, const char* name) {
    const std::size_t length = intactImageLength(image.data(), image.size());
    if (length == 0) {
        return false;
    }
    const unsigned char* root = image.data() + kCramfsRootInodeOffset;
    const std::size_t dirSize = le32(root + 4) & 0xFFFFFFu;
    const std::size_t dirStart = static_cast<std::size_t>(le32(root + 8) >> 6) * 4;
    const std::size_t wanted = std::strlen(name);
    for (std::size_t at = dirStart;
         at + kCramfsInodeSize <= dirStart + dirSize && at + kCramfsInodeSize <= length;) {
        const std::size_t nameLength =
            static_cast<std::size_t>(le32(image.data() + at + 8) & 0x3Fu) * 4;
        const unsigned char* entry = image.data() + at + kCramfsInodeSize;
        if (at + kCramfsInodeSize + nameLength > length) {
            return false;
        }
        if (nameLength >= wanted && std::memcmp(entry, name, wanted) == 0 &&
            (nameLength == wanted || entry[wanted] == '\0')) {
            return true;
        }
        at += kCramfsInodeSize + nameLength;
    }
    return false;
}

// The key partition as raw flash, open for one operation, with its geometry from MEMGETINFO.
// Block 0 holds the image that the fixed command lines write and mount; the last erase block,
// when the partition has more than one, holds the spare copy of the last good image.
class KeyFlash {
  public:
    KeyFlash() : fd_(open(kKeyDevice, O_RDWR | O_CLOEXEC)), info_() {
        if (fd_ >= 0 && (ioctl(fd_, MEMGETINFO, &info_) != 0 || info_.erasesize == 0 ||
                         info_.writesize == 0 || info_.size % info_.erasesize != 0)) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~KeyFlash() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    KeyFlash(const KeyFlash&) = delete;
    KeyFlash& operator=(const KeyFlash&) = delete;

    bool usable() const { return fd_ >= 0; }
    std::size_t size() const { return info_.size; }
    // The erase blocks that cover length bytes, in bytes.
    std::size_t blocksFor(std::size_t length) const {
        return (length + info_.erasesize - 1) / info_.erasesize * info_.erasesize;
    }
    // The offset of the spare block, or 0 when an image of this length leaves no block for it.
    std::size_t spareFor(std::size_t length) const {
        const std::size_t spare = info_.size - info_.erasesize;
        return info_.size >= 2 * info_.erasesize && blocksFor(length) <= spare ? spare : 0;
    }
    // Erases the blocks of [start, start + length), start on a block boundary.
    bool erase(std::size_t start, std::size_t length) const {
        for (std::size_t at = start; at < start + blocksFor(length); at += info_.erasesize) {
            erase_info_user block = {static_cast<uint32_t>(at), info_.erasesize};
            if (ioctl(fd_, MEMERASE, &block) != 0) {
                return false;
            }
        }
        return true;
    }
    // Erases the blocks that bytes will cover at start (all of eraseLength at least), programs
    // bytes in whole pages (the tail filled with 0xFF, which programs nothing) and reads them
    // back.
    bool rewrite(std::size_t start, const Bytes& bytes, std::size_t eraseLength = 0) const {
        Bytes pages(bytes);
        pages.resize((bytes.size() + info_.writesize - 1) / info_.writesize * info_.writesize,
                     0xFF);
        if (start + blocksFor(std::max(pages.size(), eraseLength)) > info_.size ||
            !erase(start, std::max(pages.size(), eraseLength))) {
            return false;
        }
        const bool written = whole(pages.size(), [&](std::size_t done) {
            return pwrite(fd_, pages.data() + done, pages.size() - done,
                          static_cast<off_t>(start + done));
        });
        return written && holds(start, bytes);
    }
    bool holds(std::size_t start, const Bytes& bytes) const {
        Bytes back(bytes.size());
        const bool read = whole(back.size(), [&](std::size_t done) {
            return pread(fd_, back.data() + done, back.size() - done,
                         static_cast<off_t>(start + done));
        });
        return read && back == bytes;
    }

  private:
    // Runs io(bytes done so far) until length bytes are moved; false on an error or end of
    // device (an interrupted call is repeated).
    template <typename Io>
    static bool whole(std::size_t length, Io io) {
        std::size_t done = 0;
        while (done < length) {
            ssize_t n = io(done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    int fd_;
    mtd_info_user info_;
};

// The image of block 0 when it is intact, else the spare copy put back in its place. -1 when
// block 0 holds no intact image, the spare holds one and it could not be put back.
int restoreFromSpare(const Bytes& content) {
    if (intactImageLength(content.data(), content.size()) != 0) {
        return 0;
    }
    KeyFlash flash;
    if (!flash.usable() || flash.size() != content.size()) {
        return 0;
    }
    const std::size_t spare = flash.spareFor(0);
    const std::size_t length =
        spare == 0 ? 0 : intactImageLength(content.data() + spare, content.size() - spare);
    if (length == 0 || flash.spareFor(length) == 0) {
        return 0;
    }
    const Bytes copy(content.begin() + static_cast<long>(spare),
                     content.begin() + static_cast<long>(spare + length));
    return flash.rewrite(0, copy) ? 0 : -1;
}

bool mountDirEmpty() {
    DIR* dir = opendir(kMountDir);
    if (dir == nullptr) {
        return true;
    }
    bool empty = true;
    while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    closedir(dir);
    return empty;
}

void runIgnoringResult(const char* command) {
    int status = std::system(command);
    (void)status;
}

// The mount directory is empty unless the partition is mounted. A mount left over by an earlier
// operation that failed to unmount is released; false when it stays.
bool releaseLeftOverMount() {
    if (mountDirEmpty()) {
        return true;
    }
    runIgnoringResult(kUmountKeys);
    return mountDirEmpty();
}

// The image file is made here, owner-only and never through a link, before mkcramfs fills it.
bool createImageFile() {
    int fd = open(kImagePath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  kImageFileCreateMode);
    return fd >= 0 && close(fd) == 0;
}

void stagedPath(char (&path)[64], const char* name) {
    std::snprintf(path, sizeof path, "%s/%s", kStagingDir, name);
}

// Stages the new file: a private staging directory, the file created afresh (never through a
// link). Returns 0, or -1 when the write must fail.
int stageFile(const char* name, const unsigned char* content, std::size_t length) {
    if (mkdir(kStagingDir, kStagingMode) != 0) {
        return -1;
    }
    char path[64];
    stagedPath(path, name);
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kImageFileCreateMode);
    if (fd < 0) {
        return -1;
    }
    int status = fchmod(fd, kKeyFileMode);
    ssize_t written = write(fd, content, length);
    if (written < 0 || static_cast<std::size_t>(written) != length) {
        status = -1;
    }
    if (close(fd) != 0) {
        status = -1;
    }
    return status == 0 ? 0 : -1;
}

// The copy of the other file in the staging directory must be the partition's file as this
// write's own mount shows it, with the image's file mode.
bool copyMatchesPartition(const char* other, const Bytes& old) {
    char stored[64];
    std::snprintf(stored, sizeof stored, "%s/%s", kMountDir, other);
    Bytes original;
    int error = readWhole(stored, original);
    if (error == ENOENT) {
        // Absent from the mount: the kept image says whether it holds only the file being
        // written, or the mount showed nothing of it.
        return !imageHoldsFile(old, other);
    }
    char path[64];
    stagedPath(path, other);
    Bytes copy;
    if (error != 0 || readWhole(path, copy) != 0 || copy != original) {
        return false;
    }
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool changed = fchmod(fd, kKeyFileMode) == 0;
    return close(fd) == 0 && changed;
}

// Carries the other file over from the partition as it is now. Without a mount of this write
// the other file is known to be absent only when the partition holds no intact image.
bool carryOtherFile(bool mounted, const char* other, const char* copyOther, const Bytes& old) {
    if (!mounted) {
        return !keyImageIntact(old.data(), old.size());
    }
    runIgnoringResult(copyOther);
    return copyMatchesPartition(other, old);
}

int failAfterMount(bool mounted) {
    if (mounted) {
        runIgnoringResult(kUmountKeys);
    }
    return -1;
}

// From the erase before the raw write on: the old content of the blocks the write covered goes
// back (erased, programmed, read back). When that fails too, the spare copy is put back at the
// next operation or service start.
int rollBack(const KeyFlash& flash, const Bytes& old, std::size_t covered, bool mounted) {
    Bytes kept(old.begin(), old.begin() + static_cast<long>(covered));
    while (!kept.empty() && kept.back() == 0xFF) {
        kept.pop_back();
    }
    if (!flash.rewrite(0, kept, covered)) {
        std::fputs("key partition: the old image could not be put back\n", stderr);
    }
    return failAfterMount(mounted);
}

// Keeps the last good image in the spare block, written and read back, before block 0 is erased.
// False when it could not be kept; true when there is none or no room for it.
bool keepSpareCopy(const KeyFlash& flash, const Bytes& old, std::size_t newLength) {
    const std::size_t length = intactImageLength(old.data(), old.size());
    const std::size_t spare = flash.spareFor(std::max(length, newLength));
    if (length == 0 || spare == 0) {
        return true;
    }
    const Bytes image(old.begin(), old.begin() + static_cast<long>(length));
    return flash.holds(spare, image) || flash.rewrite(spare, image);
}

// Rebuilds the key partition with `name` holding `content` and `other` carried over. Either the
// partition ends up holding the new image, or it holds what it held before and the result is -1.
int rebuildKeyPartition(const char* name, const char* other, const char* copyOther,
                        const unsigned char* content, std::size_t length) {
    if (std::system(kRemoveStaging) != 0 || !createImageFile() ||
        stageFile(name, content, length) != 0 || chdir("/tmp") != 0) {
        return -1;
    }
    Bytes old;
    if (readWhole(kKeyDevice, old) != 0 || restoreFromSpare(old) != 0 ||
        readWhole(kKeyDevice, old) != 0 || !releaseLeftOverMount()) {
        return -1;
    }
    bool mounted = std::system(kMountKeys) == 0;
    if (!carryOtherFile(mounted, other, copyOther, old) || chmod(kStagingDir, kKeyDirMode) != 0 ||
        keyCommandFailed(std::system(kBuildImage))) {
        return failAfterMount(mounted);
    }
    Bytes image;
    KeyFlash flash;
    if (readWhole(kImagePath, image) != 0 || image.empty() || !flash.usable() ||
        flash.size() != old.size() || image.size() > old.size() ||
        !keepSpareCopy(flash, old, image.size())) {
        return failAfterMount(mounted);
    }
    const std::size_t covered = flash.blocksFor(image.size());
    if (!flash.erase(0, image.size()) || keyCommandFailed(std::system(kWriteImage))) {
        return rollBack(flash, old, covered, mounted);
    }
    int compared = std::system(kCompareImage);
    if (keyCommandNotRun(compared) || keyCommandAbnormal(compared) || !partitionHoldsImage()) {
        return rollBack(flash, old, covered, mounted);
    }
    if (mounted && keyCommandNotRun(std::system(kUmountKeys))) {
        return rollBack(flash, old, covered, false);
    }
    // The spare follows the image now in block 0; should this fail, the next write keeps it first.
    keepSpareCopy(flash, image, image.size());
    return 0;
}

// Runs the mount of a reader after releasing a left-over one; true only when this call mounted
// the partition. A mount that ran but failed is unmounted again.
bool mountForReading() {
    if (recoverKeyPartition() != 0 || !releaseLeftOverMount()) {
        return false;
    }
    int status = std::system(kMountKeys);
    if (keyCommandNotRun(status) || keyCommandAbnormal(status)) {
        return false;
    }
    if (keyCommandExitCode(status) != 0) {
        runIgnoringResult(kUmountKeys);
        return false;
    }
    return true;
}

// One step of zlib's CRC-32, which cramfs keeps over its image; start from 0xFFFFFFFF and
// invert the end result.
uint32_t crc32Step(uint32_t crc, const unsigned char* data, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return crc;
}

}  // namespace

int recoverKeyPartition() {
    Bytes content;
    if (readWhole(kKeyDevice, content) != 0) {
        return -1;
    }
    return restoreFromSpare(content);
}

bool keyCommandNotRun(int status) {
    return status == -1;
}

bool keyCommandAbnormal(int status) {
    return status != -1 && (status & 0x7f) != 0;
}

int keyCommandExitCode(int status) {
    return (status >> 8) & 0xff;
}

bool keyImageIntact(const unsigned char* content, std::size_t length) {
    if (length < kCramfsSuperblockSize || le32(content) != kCramfsMagic ||
        std::memcmp(content + kCramfsSignatureOffset, kCramfsSignature,
                    sizeof kCramfsSignature - 1) != 0) {
        return false;
    }
    const uint32_t size = le32(content + kCramfsSizeOffset);
    if (size < kCramfsSuperblockSize || size > length) {
        return false;
    }
    if ((le32(content + kCramfsFlagsOffset) & kCramfsFlagFsidVersion2) == 0) {
        return true;  // an image without a checksum
    }
    // The checksum covers the image with its own field taken as zero.
    const unsigned char zero[4] = {};
    uint32_t crc = crc32Step(0xFFFFFFFFu, content, kCramfsCrcOffset);
    crc = crc32Step(crc, zero, sizeof zero);
    crc = crc32Step(crc, content + kCramfsCrcOffset + 4, size - kCramfsCrcOffset - 4);
    return ~crc == le32(content + kCramfsCrcOffset);
}

int keoWriteIdCipher(unsigned char* block, int flag) {
    char bits[64];
    for (int i = 0; i < 64; ++i) {
        bits[i] = chkbit_char(block, i, 't') ? 1 : 0;
    }
    DesCipher des;
    int result = des.setkey(defkey) == 0 && des.encrypt(bits, flag) == 0 ? 0 : -1;
    if (result == 0) {
        for (int i = 0; i < 64; ++i) {
            chkbit_char(block, i, bits[i] != 0 ? 's' : 'r');
        }
    }
    wipe(bits, sizeof bits);
    return result;
}

int chkbit_char(unsigned char* bytes, int bit, char op) {
    unsigned char& byte = bytes[bit / 8];
    unsigned char mask = static_cast<unsigned char>(0x80u >> (bit % 8));
    switch (op) {
        case 's':
            byte |= mask;
            return 1;
        case 'r':
            byte &= static_cast<unsigned char>(~mask);
            return 0;
        case 't':
            return (byte & mask) != 0 ? 1 : 0;
        default:
            return 0;
    }
}

unsigned long cutModelName(unsigned char* buffer) {
    unsigned long position = 0;
    while (position < 31 && buffer[position] != ' ' && buffer[position] != '\0') {
        ++position;
    }
    buffer[position] = '\0';
    return position + 1;
}

CLUMUSBProperty_KEO::CLUMUSBProperty_KEO() : keyRecords(), secureOn(0) {
    std::memset(clientNonce, 0, sizeof clientNonce);
    std::memset(serverNonce, 0, sizeof serverNonce);
    std::memset(challenges, 0, sizeof challenges);
    std::memset(writeIdInfo, 0, sizeof writeIdInfo);
    std::memset(writeIdBlock, 0, sizeof writeIdBlock);
}

CLUMUSBProperty_KEO::~CLUMUSBProperty_KEO() {
    releaseKeyRecords();
}

CLUMUSBProperty_KEO* CLUMUSBProperty_KEO::getInstance() {
    if (pProp == nullptr) {
        pProp = new CLUMUSBProperty_KEO();
    }
    return pProp;
}

void CLUMUSBProperty_KEO::deleteInstance() {
    if (pProp != nullptr) {
        CLUMUSBProperty* base = pProp;
        pProp = nullptr;
        delete base;
    }
}

void CLUMUSBProperty_KEO::releaseKeyRecords() {
    for (KeyRecord*& record : keyRecords) {
        if (record != nullptr) {
            long long digits = std::llabs(static_cast<long long>(record->count));
            wipe(record, sizeof(KeyRecord) + 2 * static_cast<std::size_t>(digits));
            std::free(record);
            record = nullptr;
        }
    }
}

int CLUMUSBProperty_KEO::InitAllDHKey(unsigned long) {
    return 0;
}

void CLUMUSBProperty_KEO::GenerateNonce() {}

int CLUMUSBProperty_KEO::Set_DH() {
    return 0;
}

void CLUMUSBProperty_KEO::Create_Session() {}

int CLUMUSBProperty_KEO::Copy_usb_key_sts_clientDhKeySize() {
    const KeyRecord* clientKey = keyRecords[4];
    return clientKey == nullptr ? 0 : 2 * clientKey->count;
}

int CLUMUSBProperty_KEO::Copy_usb_key_sts_clientDhKey(void*, int length) {
    return length;
}

void CLUMUSBProperty_KEO::Set_usb_key_sts_serverDhKey(void* source, int length) {
    KeyRecord* serverKey = keyRecords[2];
    if (serverKey == nullptr || source == nullptr || length <= 0) {
        return;
    }
    long long room = 2 * std::llabs(static_cast<long long>(serverKey->count));
    std::size_t n = static_cast<std::size_t>(length < room ? length : room);
    std::memcpy(serverKey->digits, source, n);
}

int CLUMUSBProperty_KEO::Copy_usb_key_sts_clientNonce(void* destination, int length) {
    if (length < 8) {
        return -1;
    }
    std::memcpy(destination, clientNonce, 8);
    return 0;
}

void CLUMUSBProperty_KEO::Set_usb_key_sts_serverNonce(void* source) {
    std::memcpy(serverNonce, source, 8);
}

int CLUMUSBProperty_KEO::Copy_usb_key_sts_challenge(void* destination, int length) {
    if (length < 8) {
        return -1;
    }
    std::memcpy(destination, challenges[0], 8);
    return 0;
}

int CLUMUSBProperty_KEO::SetChallengeKeyServer(unsigned char*) {
    return 0;
}

int CLUMUSBProperty_KEO::SetChallengeKeyClient(unsigned char*) {
    return 0;
}

int CLUMUSBProperty_KEO::GetChallengeKeyClient(unsigned char*) {
    return 0;
}

void CLUMUSBProperty_KEO::InitChallenges() {
    std::memset(challenges, 0, sizeof challenges);
}

void CLUMUSBProperty_KEO::InitProperties() {
    releaseKeyRecords();
    wipe(clientNonce, sizeof clientNonce);
    wipe(serverNonce, sizeof serverNonce);
}

int CLUMUSBProperty_KEO::SecureOff() {
    return 0;
}

void CLUMUSBProperty_KEO::USB_SecureOn() {
    secureOn = 1;
}

void CLUMUSBProperty_KEO::USB_SecureOff() {
    secureOn = 0;
}

int CLUMUSBProperty_KEO::USB_SecureChk() {
    return secureOn;
}

int CLUMUSBProperty_KEO::EncipherData(unsigned char*, unsigned short) {
    return 0;
}

int CLUMUSBProperty_KEO::DecipherData(unsigned char*, unsigned short) {
    return 0;
}

int CLUMUSBProperty_KEO::EncData(unsigned char* data, unsigned int length) {
    unsigned short blockLength = static_cast<unsigned short>(length & 0xFFF8u);
    if (USB_SecureChk() == 0) {
        return 0;
    }
    if (data == nullptr) {
        return -1;
    }
    return blockLength >= 8 ? EncipherData(data, blockLength) : 0;
}

int CLUMUSBProperty_KEO::DecData(unsigned char* data, unsigned int length) {
    unsigned short blockLength = static_cast<unsigned short>(length & 0xFFF8u);
    if (USB_SecureChk() == 0) {
        return 0;
    }
    if (data == nullptr) {
        return -1;
    }
    return blockLength >= 8 ? DecipherData(data, blockLength) : 0;
}

int CLUMUSBProperty_KEO::CheckIDData() {
    return -1;
}

int CLUMUSBProperty_KEO::CheckSerialNo() {
    return -1;
}

int CLUMUSBProperty_KEO::USB_KeoProcFlag() {
    return 255;
}

int CLUMUSBProperty_KEO::RemoveProcFile() {
    return 0;
}

int CLUMUSBProperty_KEO::GetModel(unsigned char* buffer, unsigned long* length) {
    FILE* file = std::fopen("/opt1/info/model", "rb");
    if (file == nullptr) {
        return -1;
    }
    std::size_t got = std::fread(buffer, 1, 32, file);
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    *length = 32;
    if (failed || got < 32) {
        return -1;
    }
    *length = cutModelName(buffer);
    return 0;
}

int CLUMUSBProperty_KEO::GetUSBID(unsigned char* buffer, unsigned long* length) {
    if (buffer == nullptr) {
        return -1;
    }
    // Five characters and no NUL: the USB ID is a fixed-length field.
    std::memcpy(buffer, "01.00", 5);  // NOLINT(bugprone-not-null-terminated-result)
    *length = 5;
    return 0;
}

int CLUMUSBProperty_KEO::ebookCommonGetDirNestCnt(char* path) {
    if (path == nullptr) {
        return -1;
    }
    int separators = 0;
    for (std::size_t i = 1; path[0] != '\0' && path[i] != '\0'; ++i) {
        if (path[i] == '/') {
            ++separators;
        }
    }
    return separators;
}

int CLUMUSBProperty_KEO::ebookCommonGetDirName(char* output, char* path, int depth) {
    if (output == nullptr || path == nullptr || path[0] == '\0') {
        return -1;
    }
    std::size_t length = std::strlen(path);
    std::memset(output, 0, length + 1);
    int separators = 0;
    for (std::size_t i = 0; i < length; ++i) {
        output[i] = path[i];
        if (path[i] != '/') {
            continue;
        }
        if (i == 0) {
            if (depth == 0) {
                break;
            }
            continue;
        }
        if (++separators >= depth) {
            break;
        }
    }
    return 0;
}

int CLUMUSBProperty_KEO::WriteSerialNo(unsigned char* serial, unsigned long length) {
    return rebuildKeyPartition("serial", "data", "cp /opt1/keys/data key/data", serial, length);
}

int CLUMUSBProperty_KEO::GetSerialNo(unsigned char* out) {
    if (!mountForReading()) {
        return -1;
    }
    FILE* file = std::fopen(kStoredSerial, "rb");
    if (file == nullptr) {
        runIgnoringResult(kUmountKeys);
        return -1;
    }
    int result = 0;
    if (std::fread(out, 1, 32, file) != 32) {
        result = -1;
    }
    if (std::fclose(file) != 0) {
        result = -1;
    }
    if (keyCommandNotRun(std::system(kUmountKeys))) {
        return -1;
    }
    return result;
}

int CLUMUSBProperty_KEO::WriteID(unsigned char* id, unsigned char* info, unsigned char* block) {
    if (id == nullptr || info == nullptr || block == nullptr) {
        return -1;
    }
    unsigned char enciphered[8];
    std::memcpy(enciphered, id, 8);
    if (keoWriteIdCipher(enciphered, 0) != 0) {
        wipe(enciphered, sizeof enciphered);
        return -1;
    }
    int result = rebuildKeyPartition("data", "serial", "cp /opt1/keys/serial key/serial",
                                     enciphered, sizeof enciphered);
    wipe(enciphered, sizeof enciphered);
    if (result != 0) {
        return -1;
    }
    std::memcpy(writeIdInfo, info, sizeof writeIdInfo);
    std::memcpy(writeIdBlock, block, sizeof writeIdBlock);
    return 0;
}

int CLUMUSBProperty_KEO::GetWriteID(unsigned char* id, unsigned char* info, unsigned char* block) {
    if (id == nullptr || info == nullptr || block == nullptr) {
        return -1;
    }
    if (!mountForReading()) {
        return -1;
    }
    FILE* file = std::fopen(kStoredData, "rb");
    if (file == nullptr) {
        runIgnoringResult(kUmountKeys);
        return -1;
    }
    if (std::fread(id, 1, 8, file) != 8) {
        std::fclose(file);
        runIgnoringResult(kUmountKeys);
        return -1;
    }
    std::fclose(file);
    if (keoWriteIdCipher(id, 1) != 0) {
        runIgnoringResult(kUmountKeys);
        return -1;
    }
    runIgnoringResult(kUmountKeys);
    std::memcpy(info, writeIdInfo, sizeof writeIdInfo);
    std::memcpy(block, writeIdBlock, sizeof writeIdBlock);
    return 0;
}
