#pragma once

#include <memory>
#include <string>

#include "Ledger.h"
#include "SqlLedger.h"

namespace factory::ledger {

// A ledger in a SQLite file (write-ahead log, a busy timeout; safe for several processes).
std::unique_ptr<Ledger> openSqliteLedger(const std::string& path, Ledger::Access access);
// The connection alone (for tools that look at the statements, e.g. their query plans).
std::unique_ptr<SqlConnection> openSqliteConnection(const std::string& path, Ledger::Access access);

}  // namespace factory::ledger
