#pragma once

#include <string>
#include <vector>

namespace factory::ledger {

// factoryhost ledger COMMAND --ledger L [OPTIONS]: args are the words after "ledger".
// Exit status: 0 done, 1 refused input, 2 bad command line, 3 ledger unreachable or of another
// schema version.
int runLedgerCommand(const std::vector<std::string>& args);

extern const char kLedgerUsage[];

}  // namespace factory::ledger
