#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Ledger.h"
#include "TempDir.h"

namespace ledgertest {

// The backends every ledger test runs against.
inline const std::vector<std::string> kBackends = {"sqlite", "postgresql"};
// The test name of a backend parameter.
std::string backendName(const ::testing::TestParamInfo<std::string>& param);

// A new, empty ledger location of the backend: a file in dir, or a new database of the test
// binary's PostgreSQL server.
std::string newLedgerLocation(const std::string& backend, const TempDir& dir);

// Runs one statement on the ledger behind the ledger's back (to age or damage it).
void execRaw(const std::string& location, const std::string& sql);

// A fresh initialised ledger of the parameter's backend.
class LedgerTest : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override;
    std::unique_ptr<factory::ledger::Ledger> openLedger() const;

    TempDir dir_;
    std::string location_;
    std::unique_ptr<factory::ledger::Ledger> ledger_;
};

}  // namespace ledgertest
