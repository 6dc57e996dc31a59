#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Ledger.h"

namespace factory::ledger {

using SqlRow = std::vector<std::string>;
using SqlRows = std::vector<SqlRow>;

// What differs between the two engines; the statements themselves are shared.
struct SqlDialect {
    const char* idColumn;    // an auto-numbered 64-bit primary key
    const char* begin;       // starts a transaction that writes (takes the write lock at once)
    const char* beginRead;   // starts a transaction that reads one consistent state
    const char* lockRows;    // appended to a SELECT of rows the transaction will change
    const char* tableCount;  // count of tables named $1 in the ledger's schema
    const char* anyTable;    // count of any tables in the ledger's schema
};

// Values an import stages per transaction (each a short hold of the write lock).
constexpr size_t kImportChunk = 5000;

// One connection to one engine. Parameters and values travel as text ("$1", "$2" ... in
// the statement; an SQL NULL reads as ""). Every failure throws LedgerUnavailable.
class SqlConnection {
  public:
    virtual ~SqlConnection() = default;
    virtual const SqlDialect& dialect() const = 0;
    virtual SqlRows query(const std::string& sql, const std::vector<std::string>& params) = 0;
};

// The ledger written once over either engine.
std::unique_ptr<Ledger> makeSqlLedger(std::unique_ptr<SqlConnection> connection);

// The SIM fields in one text column, and back.
std::string encodeSimFields(const SimInfo& sim);
SimInfo decodeSimFields(const std::string& text);

int64_t nowMs();

}  // namespace factory::ledger
