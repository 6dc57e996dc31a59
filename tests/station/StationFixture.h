#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "TempDir.h"
#include "e2e/harness/EmuHarness.h"
#include "factory/FactoryFixture.h"
#include "ledger/Ledger.h"

namespace station_test {

using factory_test::FactoryReader;
// Emulated readers, stopped on a thread each when the list goes: a stop waits for the service to
// end and removes the reader's tree.
class Readers : public std::vector<std::unique_ptr<FactoryReader>> {
  public:
    using std::vector<std::unique_ptr<FactoryReader>>::vector;
    Readers() = default;
    Readers(Readers&&) = default;
    Readers& operator=(Readers&&) = default;
    ~Readers();
};

// The serial number and write ID a reader holds.
struct Values {
    std::string serial;
    std::string writeId;  // 16 upper-case hex digits
    bool operator==(const Values& other) const {
        return serial == other.serial && writeId == other.writeId;
    }
};

// Creates the ledger's schema (when needed) and adds count serials and count write IDs, both
// numbered from first, to the batch.
void fillLedger(const std::string& location, const std::string& batch, int count, int first = 0);

// count readers running usbfactory, each with its own SIM fields; initOptions go to every one.
// simScript: the body of a getsim.sh of the test's own in place of the emulator's.
Readers startReaders(int count, const std::vector<std::string>& initOptions = {},
                     const std::string& simScript = "");
// The readers' roots as station arguments: --root R1 --root R2 ...
std::vector<std::string> rootArgs(const Readers& readers, size_t first = 0,
                                  size_t count = static_cast<size_t>(-1));

// factoryhost station --ledger L --batch B ARGS, with the passcode in FACTORY_PASSCODE.
e2e::RunResult runStation(const std::string& ledger, const std::string& batch,
                          const std::vector<std::string>& args);
// The same started in the background, its output going to outFile; waitStation collects it.
pid_t startStation(const std::string& ledger, const std::string& batch,
                   const std::vector<std::string>& args, const std::string& outFile);
int waitStation(pid_t pid);

// What the key partition of the reader holds, read with fsck.cramfs and deciphered with the DES
// of the openssl command line (not through the service).
Values partitionValues(FactoryReader& reader);

// The service's log of the commands it ran (usbfactory prints each command's start line).
std::string serviceLog(FactoryReader& reader);

// The verified unit recorded last for the port in the ledger's report of the batch.
Values ledgerValues(const factory::ledger::BatchReport& report, const std::string& port);

// Checks that every reader is provisioned: its key partition holds the values of the verified
// unit of its port, and no two readers hold the same serial or write ID.
void expectAllProvisioned(const Readers& readers, const factory::ledger::BatchReport& report);

}  // namespace station_test
