#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "EmuPortTransport.h"
#include "FactoryClient.h"
#include "e2e/harness/EmuHarness.h"

namespace factory_test {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const std::string& text);
std::string textOf(const Bytes& bytes);

// The files of a cramfs image as fsck.cramfs extracts them.
struct KeyImage {
    bool valid = false;  // fsck.cramfs accepted the image and extracted it
    std::map<std::string, std::string> files;
};

// An emulated reader running usbfactory, with the factory host attached to its USB port.
class FactoryReader {
  public:
    explicit FactoryReader(const std::vector<std::string>& initOptions = {});
    ~FactoryReader();

    e2e::EmuReader& reader() { return reader_; }
    // Starts usbfactory and connects to its port (waiting, with a bound, for the port).
    void start();
    // Lets go of the USB port so that another host (the factoryhost command) can attach.
    void detach() { port_->close(); }
    // Stops usbfactory; returns what it printed.
    e2e::RunResult stop();
    // Waits for a usbfactory that a power cut has ended (no command finishes its lines).
    e2e::RunResult reapCutOff();
    pid_t servicePid() const { return service_; }
    factory::EmuPortTransport& port() { return *port_; }
    factory::FactoryClient& client() { return *client_; }

    // Puts a script named name with the body on the PATH of the programs started from now on;
    // the PATH then holds only that directory and the system's.
    void putScript(const std::string& name, const std::string& body);

    // The raw key partition and the files of the cramfs image on it.
    std::string keyPartition() const { return reader_.readFile("/dev/mtd2"); }
    KeyImage keyImage() const;
    // Whether the emulated mount of the key partition is gone again (nothing left in /opt1/keys
    // and no mount recorded).
    bool keysUnmounted() const;

    // Sends bytes to the port that should get no reply, then checks with a version request that
    // the next message from the device is the version's reply.
    void expectNoReplyTo(const Bytes& message);

  private:
    e2e::EmuReader reader_;
    pid_t service_ = -1;
    std::string scripts_;
    std::unique_ptr<factory::EmuPortTransport> port_;
    std::unique_ptr<factory::FactoryClient> client_;
};

// A fixture with a started reader, blank key partition.
class FactoryTest : public ::testing::Test {
  protected:
    void SetUp() override { device.start(); }
    FactoryReader device;
};

// DES-ECB of one block under the deployment key, by the openssl command line.
std::string opensslDes(const std::string& block, bool decrypt = false);
// A 1048-byte write-ID record with a recognisable pattern in its companions.
Bytes writeIdRecord(const Bytes& id, uint8_t seed);

}  // namespace factory_test
