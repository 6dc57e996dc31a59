/*
 * Gives each ledger test a store of its own, picked by the backend parameter, and an initialised
 * ledger on it before the body runs; raw statements bypass that ledger over a connection opened
 * and closed per call.
 */
#include "LedgerFixture.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <stdexcept>

#include "PgServer.h"

namespace ledgertest {

std::string newLedgerLocation(const std::string& backend, const TempDir& dir) {
    if (backend == "postgresql") {
        return sharedPgServer().createDatabase();
    }
    return dir.path() + "/ledger.db";
}

std::string backendName(const ::testing::TestParamInfo<std::string>& param) {
    return param.param;
}

void execRaw(const std::string& location, const std::string& sql) {
    if (location.rfind("postgresql://", 0) == 0) {
        PGconn* conn = PQconnectdb(location.c_str());
        PGresult* result = PQexec(conn, sql.c_str());
        // Only a statement that returns no rows passes: a SELECT ends in PGRES_TUPLES_OK and would
        // throw below.
        const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
        PQclear(result);
        PQfinish(conn);
        if (!ok) {
            throw std::runtime_error("cannot run " + sql);
        }
        return;
    }
    sqlite3* db = nullptr;
    const bool ok = sqlite3_open(location.c_str(), &db) == SQLITE_OK &&
                    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    // Also needed after a failed open, which usually still leaves a handle to release.
    sqlite3_close(db);
    if (!ok) {
        throw std::runtime_error("cannot run " + sql);
    }
}

void LedgerTest::SetUp() {
    try {
        location_ = newLedgerLocation(GetParam(), dir_);
    } catch (const std::exception& e) {
        // FAIL returns from SetUp with ledger_ still null; GoogleTest then skips the test body.
        FAIL() << e.what();
    }
    ledger_ = factory::ledger::Ledger::open(location_, factory::ledger::Ledger::Access::CreateFile);
    ledger_->init();
}

std::unique_ptr<factory::ledger::Ledger> LedgerTest::openLedger() const {
    return factory::ledger::Ledger::open(location_);
}

}  // namespace ledgertest
