/*
 * Runs the usbfactory service in an emulated reader and gives tests a client connected to it,
 * along with helpers for the key image and for DES and record data. start launches the service and
 * opens the port; stop or reapCutOff drops the client and port, stops the service and returns its
 * result. Scripts, the key image and the mount list are reached through the reader's root
 * directory. The destructor stops a service that a test left running.
 */
#include "FactoryFixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "TempDir.h"
#include "deployment_settings.h"

namespace factory_test {
namespace {

// Looks in fixed directories, so tools in sbin are found even if PATH lacks it. If none holds the
// program, the bare name is returned.
std::string program(const std::string& name) {
    for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
        const std::string path = dir + name;
        if (::access(path.c_str(), X_OK) == 0) {
            return path;
        }
    }
    return name;
}

}  // namespace

Bytes bytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}
std::string textOf(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

FactoryReader::FactoryReader(const std::vector<std::string>& initOptions) : reader_(initOptions) {}

FactoryReader::~FactoryReader() {
    port_.reset();
    // stop and reapCutOff set service_ to -1, which keeps the service from being stopped twice.
    if (service_ > 0) {
        reader_.stop(service_);
    }
}

void FactoryReader::start() {
    service_ = reader_.start("usbfactory");
    port_.reset(new factory::EmuPortTransport(reader_.root(), {20000, 20000}));
    client_.reset(new factory::FactoryClient(*port_));
    // A failed assertion leaves only this function, so the caller carries on unless it checks for
    // fatal failures itself.
    ASSERT_EQ(port_->open(), 0) << port_->error();
}

namespace {

// Moves on by one character after a match, so overlapping matches count too.
size_t countOf(const std::string& text, const std::string& word) {
    size_t count = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        ++count;
    }
    return count;
}

}  // namespace

e2e::RunResult FactoryReader::stop() {
    // A command prints its end line after its reply went out: give the last one time to finish
    // before the service is stopped.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        const std::string err = reader_.errorSoFar(service_);
        // As many ends as starts means no command is in progress. The deadline keeps a command
        // that never prints its end line from hanging the test.
        if (countOf(err, " : start") <= countOf(err, " : end") ||
            std::chrono::steady_clock::now() > deadline) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The client was built on the port, so it goes first.
    client_.reset();
    port_.reset();
    e2e::RunResult result = reader_.stop(service_);
    service_ = -1;
    return result;
}

// Does not wait for end lines as stop does; after a command that was cut off, that wait would last
// the full five seconds.
e2e::RunResult FactoryReader::reapCutOff() {
    client_.reset();
    port_.reset();
    e2e::RunResult result = reader_.stop(service_);
    service_ = -1;
    return result;
}

void FactoryReader::putScript(const std::string& name, const std::string& body) {
    // The directory and PATH entry are set up on the first call only. The directory comes first in
    // PATH, so a script hides a system program of the same name.
    if (scripts_.empty()) {
        scripts_ = reader_.root() + "/.emu/test-bin";
        ::mkdir(scripts_.c_str(), 0755);
        reader_.addEnv("PATH=" + scripts_ + ":/usr/bin:/bin");
    }
    const std::string path = scripts_ + "/" + name;
    writeFile(path, "#!/bin/sh\n" + body);
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
}

KeyImage FactoryReader::keyImage() const {
    KeyImage image;
    const std::string dir = reader_.root() + "/.emu/test-extract";
    std::error_code ignored;
    // Leftovers of an earlier extraction could otherwise be taken for files of this image.
    std::filesystem::remove_all(dir, ignored);
    e2e::RunResult fsck = e2e::EmuReader::runCommand(
        {program("fsck.cramfs"), "--extract=" + dir, reader_.hostPath("/dev/mtd2")});
    if (fsck.status != 0) {
        return image;
    }
    image.valid = true;
    for (const char* name : {"serial", "data"}) {
        const std::string path = dir + "/" + name;
        if (::access(path.c_str(), F_OK) == 0) {
            image.files[name] = readFile(path);
        }
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir, ignored)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "serial" || name == "data")
            << "unexpected file in the key image: " << name;
    }
    std::filesystem::remove_all(dir, ignored);
    return image;
}

bool FactoryReader::keysUnmounted() const {
    std::error_code error;
    const bool empty = std::filesystem::is_empty(reader_.hostPath("/opt1/keys"), error);
    // A directory that cannot be read counts as not unmounted, so an error cannot pass for
    // success.
    return !error && empty && reader_.readFile("/.emu/mounts").empty();
}

// Proves silence without waiting for a timeout: a version request follows the message, and an
// answer to the message would arrive in place of the version text.
void FactoryReader::expectNoReplyTo(const Bytes& message) {
    ASSERT_EQ(port_->sendMessage(message.data(), message.size()), 0) << port_->error();
    factory::Reply reply = client_->version(1);
    ASSERT_EQ(reply.kind, factory::Reply::Payload) << factory::describeReply(reply, port_->error());
    EXPECT_EQ(textOf(reply.payload), "01000010") << "the device answered the message";
}

std::string opensslDes(const std::string& block, bool decrypt) {
    // mkstemp writes the chosen name into this array, which then serves as the input path.
    char pattern[] = "/tmp/factory-des-XXXXXX";
    int fd = ::mkstemp(pattern);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, block.data(), block.size()), static_cast<ssize_t>(block.size()));
    ::close(fd);
    // Without padding, the block length must be a multiple of 8. OpenSSL 3 keeps single DES in the
    // legacy provider, and naming one provider stops the default one from loading by itself, so
    // both are named.
    std::vector<std::string> argv = {program("openssl"),
                                     "enc",
                                     decrypt ? "-d" : "-e",
                                     "-des-ecb",
                                     "-nopad",
                                     "-K",
                                     READER_DES_KEY_HEX,
                                     "-provider",
                                     "legacy",
                                     "-provider",
                                     "default",
                                     "-in",
                                     pattern};
    e2e::RunResult result = e2e::EmuReader::runCommand(argv);
    ::unlink(pattern);
    EXPECT_EQ(result.status, 0) << result.err;
    return result.out;
}

// The ID must fit in the record, as the copy does not check. The bytes after the ID area get a
// pattern set by the seed, cut to 8 bits: a sum of 261 is stored as 5. An ID shorter than its area
// leaves zeros in between.
Bytes writeIdRecord(const Bytes& id, uint8_t seed) {
    Bytes record(factory::kWriteIdRecordSize);
    std::copy(id.begin(), id.end(), record.begin());
    for (size_t i = factory::kWriteIdSize; i < record.size(); ++i) {
        record[i] = static_cast<uint8_t>(seed + i * 13);
    }
    return record;
}

}  // namespace factory_test
