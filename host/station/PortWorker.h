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

// Runs the steps on the reader at one port. Returns true when the reader was provisioned (both
// values read back equal and recorded verified in the ledger).
bool provisionPort(StationRun& run, size_t index, Transport& transport);

}  // namespace factory::station
