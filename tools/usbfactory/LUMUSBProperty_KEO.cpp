#include "LUMUSBProperty_KEO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
const char kStoredSerial[] = "/opt1/keys/serial";
const char kStoredData[] = "/opt1/keys/data";

// A build, raw write or comparison counts only when it ran and exited 0.
bool keyCommandFailed(int status) {
    return keyCommandNotRun(status) || keyCommandAbnormal(status) ||
           keyCommandExitCode(status) != 0;
}

// The partition holds the image in its first bytes; what follows the image is not compared.
bool partitionHoldsImage() {
    FILE* image = std::fopen(kImagePath, "rb");
    if (image == nullptr) {
        return false;
    }
    FILE* device = std::fopen(kKeyDevice, "rb");
    if (device == nullptr) {
        std::fclose(image);
        return false;
    }
    bool same = true;
    unsigned char expected[4096];
    unsigned char actual[4096];
    for (;;) {
        std::size_t n = std::fread(expected, 1, sizeof expected, image);
        if (n == 0) {
            same = std::ferror(image) == 0;
            break;
        }
        if (std::fread(actual, 1, n, device) != n || std::memcmp(expected, actual, n) != 0) {
            same = false;
            break;
        }
    }
    std::fclose(device);
    std::fclose(image);
    return same;
}

// Stages the new file: a private staging directory, the file created afresh (never through a
// link). Returns 0, or -1 when the write must fail.
int stageFile(const char* name, const unsigned char* content, std::size_t length, int removal) {
    if (mkdir(kStagingDir, 0700) != 0) {
        return -1;
    }
    char path[64];
    std::snprintf(path, sizeof path, "%s/%s", kStagingDir, name);
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    if (fd < 0) {
        return -1;
    }
    int status = removal;
    ssize_t written = write(fd, content, length);
    if (written < 0 || static_cast<std::size_t>(written) != length) {
        status = -1;
    }
    if (close(fd) != 0) {
        status = -1;
    }
    return status == 0 ? 0 : -1;
}

void runIgnoringResult(const char* command) {
    int status = std::system(command);
    (void)status;
}

int failAfterMount(bool mounted) {
    if (mounted) {
        runIgnoringResult(kUmountKeys);
    }
    return -1;
}

// Rebuilds the key partition with `name` holding `content` and the other file copied over.
int rebuildKeyPartition(const char* name, const char* copyOther, const unsigned char* content,
                        std::size_t length) {
    int removal = std::system(kRemoveStaging);
    if (stageFile(name, content, length, removal) != 0) {
        return -1;
    }
    if (chdir("/tmp") != 0) {
        return -1;
    }
    bool mounted = std::system(kMountKeys) == 0;
    runIgnoringResult(copyOther);
    if (keyCommandFailed(std::system(kBuildImage))) {
        return failAfterMount(mounted);
    }
    if (keyCommandFailed(std::system(kWriteImage))) {
        return failAfterMount(mounted);
    }
    int compared = std::system(kCompareImage);
    if (keyCommandNotRun(compared) || keyCommandAbnormal(compared) || !partitionHoldsImage()) {
        return failAfterMount(mounted);
    }
    if (mounted && keyCommandNotRun(std::system(kUmountKeys))) {
        return -1;
    }
    return 0;
}

// Runs the mount of a reader: -1 when it did not run to a normal end, else its exit code.
int mountForReading() {
    int status = std::system(kMountKeys);
    if (keyCommandNotRun(status) || keyCommandAbnormal(status)) {
        return -1;
    }
    return keyCommandExitCode(status);
}

}  // namespace

bool keyCommandNotRun(int status) {
    return status == -1;
}

bool keyCommandAbnormal(int status) {
    return status != -1 && (status & 0x7f) != 0;
}

int keyCommandExitCode(int status) {
    return (status >> 8) & 0xff;
}

int keoWriteIdCipher(unsigned char* block, int flag) {
    char bits[64];
    for (int i = 0; i < 64; ++i) {
        bits[i] = chkbit_char(block, i, 't') ? 1 : 0;
    }
    DesCipher des;
    int result = 0;
    errno = 0;
    des.setkey(defkey);
    if (errno != 0) {
        result = -1;
    } else {
        errno = 0;
        des.encrypt(bits, flag);
        if (errno != 0) {
            result = -1;
        }
    }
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
    return rebuildKeyPartition("serial", "cp /opt1/keys/data key/data", serial, length);
}

int CLUMUSBProperty_KEO::GetSerialNo(unsigned char* out) {
    int mountExit = mountForReading();
    if (mountExit < 0) {
        return -1;
    }
    FILE* file = std::fopen(kStoredSerial, "rb");
    if (file == nullptr) {
        runIgnoringResult(kUmountKeys);
        return -1;
    }
    // Only a mount of this call makes the bytes the partition's own.
    int result = mountExit == 0 ? 0 : -1;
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
    int result = rebuildKeyPartition("data", "cp /opt1/keys/serial key/serial", enciphered, 8);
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
    if (mountForReading() < 0) {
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
