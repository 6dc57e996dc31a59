#include "InfoPartition.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

extern char** environ;

namespace emu {
namespace {

constexpr size_t kPartitionSize = 0x20000;
constexpr size_t kBlockSize = 4096;
constexpr size_t kKeyAt = 1024;
constexpr size_t kKeyRange = 1024;
constexpr size_t kCardValueAt = 4091;

const char kMtdListing[] =
    "dev:    size   erasesize  name\n"
    "mtd0: 00040000 00020000 \"Bootloader\"\n"
    "mtd1: 00200000 00020000 \"Kernel\"\n"
    "mtd2: 00040000 00020000 \"Keys\"\n"
    "mtd3: 00020000 00020000 \"Info\"\n";

using Bytes = std::vector<unsigned char>;

struct Tlv {
    unsigned char tag = 0;
    size_t start = 0;   // first content byte
    size_t length = 0;  // content length
    size_t end() const { return start + length; }
};

// One DER element at pos, inside [pos, limit).
bool readTlv(const Bytes& der, size_t pos, size_t limit, Tlv* tlv) {
    if (pos + 2 > limit) {
        return false;
    }
    tlv->tag = der[pos];
    size_t length = der[pos + 1];
    pos += 2;
    if (length & 0x80) {
        size_t count = length & 0x7F;
        if (count == 0 || count > 4 || pos + count > limit) {
            return false;
        }
        length = 0;
        for (size_t i = 0; i < count; ++i) {
            length = (length << 8) | der[pos++];
        }
    }
    if (length > limit - pos) {
        return false;
    }
    tlv->start = pos;
    tlv->length = length;
    return true;
}

// The nine integers of an RSAPrivateKey (version, n, e, d, p, q, dp, dq, qinv) as their content
// bytes; a PKCS #8 PrivateKeyInfo is unwrapped first.
bool rsaIntegers(const Bytes& der, size_t pos, size_t limit, std::vector<Bytes>* integers) {
    Tlv outer;
    if (!readTlv(der, pos, limit, &outer) || outer.tag != 0x30) {
        return false;
    }
    Tlv version, second;
    if (!readTlv(der, outer.start, outer.end(), &version) || version.tag != 0x02 ||
        !readTlv(der, version.end(), outer.end(), &second)) {
        return false;
    }
    if (second.tag == 0x30) {  // PKCS #8: algorithm, then the key in an octet string
        Tlv key;
        if (!readTlv(der, second.end(), outer.end(), &key) || key.tag != 0x04) {
            return false;
        }
        return rsaIntegers(der, key.start, key.end(), integers);
    }
    integers->clear();
    for (size_t at = outer.start; at < outer.end() && integers->size() < 9;) {
        Tlv integer;
        if (!readTlv(der, at, outer.end(), &integer) || integer.tag != 0x02) {
            return false;
        }
        integers->emplace_back(der.begin() + static_cast<long>(integer.start),
                               der.begin() + static_cast<long>(integer.end()));
        at = integer.end();
    }
    return integers->size() == 9;
}

void appendElement(Bytes* out, unsigned char tag, const Bytes& content) {
    out->push_back(tag);
    size_t length = content.size();
    if (length < 0x80) {
        out->push_back(static_cast<unsigned char>(length));
    } else {
        unsigned char digits[4];
        size_t count = 0;
        for (size_t rest = length; rest != 0; rest >>= 8) {
            digits[count++] = static_cast<unsigned char>(rest & 0xFF);
        }
        out->push_back(static_cast<unsigned char>(0x80 | count));
        while (count > 0) {
            out->push_back(digits[--count]);
        }
    }
    out->insert(out->end(), content.begin(), content.end());
}

std::string pem(const Bytes& der) {
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string base64;
    for (size_t i = 0; i < der.size(); i += 3) {
        unsigned long group = static_cast<unsigned long>(der[i]) << 16;
        if (i + 1 < der.size()) {
            group |= static_cast<unsigned long>(der[i + 1]) << 8;
        }
        if (i + 2 < der.size()) {
            group |= der[i + 2];
        }
        base64 += alphabet[(group >> 18) & 63];
        base64 += alphabet[(group >> 12) & 63];
        base64 += i + 1 < der.size() ? alphabet[(group >> 6) & 63] : '=';
        base64 += i + 2 < der.size() ? alphabet[group & 63] : '=';
    }
    std::string text = "-----BEGIN RSA PRIVATE KEY-----\n";
    for (size_t i = 0; i < base64.size(); i += 64) {
        text += base64.substr(i, 64) + "\n";
    }
    return text + "-----END RSA PRIVATE KEY-----\n";
}

std::string keyPem(const std::vector<Bytes>& integers) {
    Bytes content;
    for (const Bytes& integer : integers) {
        appendElement(&content, 0x02, integer);
    }
    Bytes der;
    appendElement(&der, 0x30, content);
    return pem(der);
}

// Runs openssl with arguments, its standard output and error discarded. True when it exits 0.
bool runOpenssl(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string program = "openssl";
    argv.push_back(&program[0]);
    std::vector<std::string> copies = args;
    for (std::string& arg : copies) {
        argv.push_back(&arg[0]);
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return false;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool readWholeFile(const std::string& path, Bytes* data) {
    FILE* file = std::fopen(path.c_str(), "rbe");
    if (file == nullptr) {
        return false;
    }
    unsigned char chunk[4096];
    size_t n = 0;
    data->clear();
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        data->insert(data->end(), chunk, chunk + n);
    }
    bool ok = std::ferror(file) == 0;
    std::fclose(file);
    return ok;
}

// The key of the block as PEM text, from the DER in key (wiped afterwards); what says where it
// came from goes into the messages.
std::string keyTextOf(Bytes& key, const std::string& source) {
    std::string text = infoKeyText(key, kKeyRange);
    std::memset(key.data(), 0, key.size());
    if (text.empty()) {
        std::fprintf(stderr, "info: %s is no RSA private key (DER) that fits the Info block\n",
                     source.c_str());
    }
    return text;
}

std::string readKey(const std::string& path) {
    Bytes key;
    if (!readWholeFile(path, &key)) {
        std::fprintf(stderr, "info: --info-key: cannot read %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return "";
    }
    return keyTextOf(key, path);
}

std::string generateKey(const EmuRoot& root, int bits) {
    std::string der = root.state("info-key.der");
    bool made =
        runOpenssl({"genpkey", "-algorithm", "RSA", "-pkeyopt",
                    "rsa_keygen_bits:" + std::to_string(bits), "-outform", "DER", "-out", der});
    Bytes key;
    bool read = made && readWholeFile(der, &key);
    ::unlink(der.c_str());
    if (!read) {
        std::fprintf(stderr, "info: openssl genpkey could not make a %d-bit RSA key\n", bits);
        return "";
    }
    return keyTextOf(key, "the " + std::to_string(bits) + "-bit key");
}

// Device data of the block: a tag, then a fixed byte pattern.
Bytes deviceData() {
    Bytes block(kBlockSize);
    uint32_t x = 0x2545F491;
    for (unsigned char& byte : block) {
        x = x * 1103515245u + 12345u;
        byte = static_cast<unsigned char>(x >> 16);
    }
    static const char tag[] = "reader-emu info block";
    std::memcpy(block.data(), tag, sizeof tag);
    return block;
}

bool writeFileIfMissing(const std::string& path, const std::string& contents) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        return errno == EEXIST;
    }
    bool ok =
        ::write(fd, contents.data(), contents.size()) == static_cast<ssize_t>(contents.size());
    return ::close(fd) == 0 && ok;
}

}  // namespace

std::string infoKeyText(const Bytes& der, size_t limit) {
    std::vector<Bytes> integers;
    if (!rsaIntegers(der, 0, der.size(), &integers)) {
        return "";
    }
    std::string text = keyPem(integers);
    if (text.size() <= limit) {
        return text;
    }
    // n, e and d, with CRT factors that openssl's check rejects: p = q = 3, dp = dq = qinv = 1.
    const Bytes three = {3};
    const Bytes one = {1};
    std::vector<Bytes> compact = {integers[0], integers[1], integers[2], integers[3], three,
                                  three,       one,         one,         one};
    text = keyPem(compact);
    return text.size() <= limit ? text : "";
}

int InfoPartition::init(const EmuRoot& root, Options& options) {
    const bool given = options.has("info-key");
    const std::string keyFile = options.take("info-key");
    if (given && options.has("rsa-bits")) {
        std::fprintf(stderr, "info: --info-key brings its own key: leave out --rsa-bits\n");
        return -1;
    }
    std::string bitsText = options.take("rsa-bits", "1024");
    if (bitsText != "1024" && bitsText != "2048") {
        std::fprintf(stderr, "info: --rsa-bits=%s: the key is 1024 or 2048 bits\n",
                     bitsText.c_str());
        return -1;
    }
    std::string partition = root.map("/dev/mtd3");
    if (!writeFileIfMissing(partition, std::string(kPartitionSize, '\xFF')) ||
        !writeFileIfMissing(root.map("/proc/mtd"), kMtdListing)) {
        std::fprintf(stderr, "info: cannot create %s: %s\n", partition.c_str(),
                     std::strerror(errno));
        return -1;
    }
    std::string key = given ? readKey(keyFile) : generateKey(root, std::stoi(bitsText));
    if (key.empty()) {
        return -1;
    }
    Bytes block = deviceData();
    std::memset(block.data() + kKeyAt, 0, kKeyRange);
    std::memcpy(block.data() + kKeyAt, key.data(), key.size());
    std::memset(block.data() + kCardValueAt, 0, 4);
    int fd = ::open(partition.c_str(), O_WRONLY | O_CLOEXEC);
    bool written = fd >= 0 && ::pwrite(fd, block.data(), block.size(), 0) ==
                                  static_cast<ssize_t>(block.size());
    if (fd >= 0 && ::close(fd) != 0) {
        written = false;
    }
    std::memset(block.data() + kKeyAt, 0, kKeyRange);
    if (!written) {
        std::fprintf(stderr, "info: cannot write the block to %s\n", partition.c_str());
        return -1;
    }
    return 0;
}

DeviceModel* infoPartitionDevice() {
    static InfoPartition device;
    return &device;
}

}  // namespace emu
