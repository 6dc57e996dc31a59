#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include "FactoryClient.h"
#include "Progress.h"
#include "StationOptions.h"
#include "ledger/Ledger.h"

namespace factory::station {

// The steps every reader goes through, in order.
enum Step { kVersion, kConnect, kUnlock, kSerial, kWriteId, kSim, kDisconnect, kStepCount };
const char* stepName(int step);

// The station's one ledger connection, shared by the workers (the ledger takes turns itself).
class SharedLedger {
  public:
    explicit SharedLedger(ledger::Ledger& ledger) : ledger_(ledger) {}
    template <typename Call>
    auto with(Call call) -> decltype(call(std::declval<ledger::Ledger&>())) {
        return call(ledger_);
    }

  private:
    ledger::Ledger& ledger_;
};

// What all ports of one run share.
struct StationRun {
    SharedLedger& ledger;
    Progress& progress;
    const StationOptions& options;
    std::string passcode;
};

// How a reader's run ended.
struct PortResult {
    bool ok = false;     // provisioned: both values read back equal and recorded verified
    std::string serial;  // the serial it holds then
};

// Runs the steps on the reader at the port, line number line of the progress display.
// inUse: why the port could not be taken for this station alone (empty when it was): the
// reader then fails at its first step, untouched.
PortResult provisionPort(StationRun& run, const PortSpec& port, size_t line, Transport& transport,
                         const std::string& inUse);

}  // namespace factory::station
