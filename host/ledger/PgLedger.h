#pragma once

#include <memory>
#include <string>

#include "Ledger.h"
#include "SqlLedger.h"

namespace factory::ledger {

// A ledger in a PostgreSQL database, given as a postgresql:// URL.
std::unique_ptr<Ledger> openPgLedger(const std::string& url);
std::unique_ptr<SqlConnection> openPgConnection(const std::string& url);

}  // namespace factory::ledger
