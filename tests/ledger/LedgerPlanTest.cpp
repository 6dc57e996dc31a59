// What each statement of a unit's life costs: its query plan, asked of the engine itself, must
// reach rows through an index (never a scan of a whole table), so that a unit costs the same on
// a new ledger and on one that holds millions of values of earlier batches.
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "LedgerFixture.h"
#include "PgLedger.h"
#include "SqlLedger.h"
#include "SqliteLedger.h"

namespace {

using factory::ledger::Ledger;
using factory::ledger::SimInfo;
using factory::ledger::SqlConnection;
using factory::ledger::SqlDialect;
using factory::ledger::SqlRow;
using factory::ledger::SqlRows;

bool startsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// The plan lines that read a whole table or index: SQLite's "SCAN t" (not "SCAN CONSTANT ROW");
// PostgreSQL's "Seq Scan", or an index scan whose condition does not hold the index's first
// column (PostgreSQL then reads the whole index). leading: index name -> its first column.
std::vector<std::string> fullScans(const SqlRows& plan, bool postgres,
                                   const std::map<std::string, std::string>& leading) {
    std::vector<std::string> found;
    if (!postgres) {
        for (const SqlRow& row : plan) {
            const std::string& detail = row.back();
            if (startsWith(detail, "SCAN ") && detail != "SCAN CONSTANT ROW") {
                found.push_back(detail);
            }
        }
        return found;
    }
    for (size_t i = 0; i < plan.size(); ++i) {
        const std::string& line = plan[i][0];
        if (line.find("Seq Scan") != std::string::npos) {
            found.push_back(line);
            continue;
        }
        size_t nameAt = std::string::npos;
        for (const char* marker :
             {"Index Scan using ", "Index Only Scan using ", "Bitmap Index Scan on "}) {
            const size_t at = line.find(marker);
            if (at != std::string::npos) {
                nameAt = at + std::strlen(marker);
            }
        }
        if (nameAt == std::string::npos) {
            continue;
        }
        const std::string index = line.substr(nameAt, line.find(' ', nameAt) - nameAt);
        const auto column = leading.find(index);
        bool bounded = false;
        for (size_t j = i + 1; j < plan.size() && plan[j][0].find("->") == std::string::npos; ++j) {
            const std::string& detail = plan[j][0];
            bounded = bounded ||
                      (column != leading.end() && detail.find("Index Cond") != std::string::npos &&
                       detail.find("(" + column->second + " =") != std::string::npos);
        }
        if (!bounded) {
            found.push_back(line);
        }
    }
    return found;
}

// Passes every statement on, and while watching asks the engine for its plan first.
class PlanWatcher : public SqlConnection {
  public:
    PlanWatcher(std::unique_ptr<SqlConnection> inner, bool postgres)
        : inner_(std::move(inner)), postgres_(postgres) {
        if (postgres_) {
            // Tables this small are read whole by choice; without that choice left, a plan
            // still reading one whole has no index to use.
            inner_->query("SET enable_seqscan = off", {});
            for (const SqlRow& row : inner_->query(
                     "SELECT i.relname, a.attname FROM pg_index x"
                     " JOIN pg_class i ON i.oid = x.indexrelid"
                     " JOIN pg_attribute a ON a.attrelid = x.indrelid AND a.attnum = x.indkey[0]"
                     " JOIN pg_class t ON t.oid = x.indrelid"
                     " WHERE t.relnamespace = current_schema()::regnamespace",
                     {})) {
                leading_[row[0]] = row[1];
            }
        }
    }
    const SqlDialect& dialect() const override { return inner_->dialect(); }
    SqlRows query(const std::string& sql, const std::vector<std::string>& params) override {
        if (watching &&
            (startsWith(sql, "SELECT") || startsWith(sql, "UPDATE") || startsWith(sql, "INSERT") ||
             startsWith(sql, "DELETE") || startsWith(sql, "WITH"))) {
            // With RETURNING, SQLite's plan of an INSERT lists the scans of the foreign-key check
            // it runs only while a violation is pending (never, with immediate keys): the plan
            // is asked without it.
            std::string asked = sql;
            if (!postgres_ && startsWith(sql, "INSERT")) {
                asked = asked.substr(0, asked.find(" RETURNING "));
            }
            const SqlRows plan =
                inner_->query((postgres_ ? "EXPLAIN " : "EXPLAIN QUERY PLAN ") + asked, params);
            for (const std::string& scan : fullScans(plan, postgres_, leading_)) {
                scans.push_back(scan + "  in  " + sql);
            }
            ++statements;
        }
        return inner_->query(sql, params);
    }

    bool watching = false;
    int statements = 0;
    std::vector<std::string> scans;

  private:
    std::unique_ptr<SqlConnection> inner_;
    bool postgres_;
    std::map<std::string, std::string> leading_;
};

class LedgerPlanTest : public ledgertest::LedgerTest {};

TEST_P(LedgerPlanTest, AUnitsStatementsReadRowsThroughIndexes) {
    const bool postgres = GetParam() == "postgresql";
    auto watcher = std::make_unique<PlanWatcher>(
        postgres ? factory::ledger::openPgConnection(location_)
                 : factory::ledger::openSqliteConnection(location_, Ledger::Access::Existing),
        postgres);
    PlanWatcher& plans = *watcher;
    auto ledger = factory::ledger::makeSqlLedger(std::move(watcher));
    ledger->addSerials("OLD", {"O1", "O2"});
    ledger->addWriteIds("OLD", {"00000000000000A1", "00000000000000A2"});
    ledger->addSerials("B1", {"S1", "S2", "S3"});
    ledger->addWriteIds("B1", {"00000000000000B1", "00000000000000B2", "00000000000000B3"});

    plans.watching = true;
    // A station's units: one verified, one failed, one reader that kept its earlier values,
    // one that held a dead serial of the batch; and the events of each.
    const auto good = ledger->allocate("B1", "st1", "p0").value();
    ledger->logEvent({good.unitId, "st1", "p0", "serial", true, "set", 0, "B1"});
    ledger->markWritten(good.unitId);
    ledger->markVerified(good.unitId, SimInfo{{"8901"}});
    const auto bad = ledger->allocate("B1", "st1", "p1").value();
    ledger->markFailed(bad.unitId, "write ID", "no answer");
    const auto earlier = ledger->findVerified("B1", good.serial);
    ASSERT_TRUE(earlier.has_value());
    ledger->recordReverified(*earlier, "st1", "p2", SimInfo{{"8901"}});
    EXPECT_TRUE(ledger->hasUnitWithSerial("B1", bad.serial));
    EXPECT_FALSE(ledger->hasUnitWithSerial("B1", "S3"));
    EXPECT_FALSE(ledger->hasUnitWithSerial("B1", "O1"));
    ledger->logEvent({0, "st1", "p3", "serial", false, "foreign serial", 0, "B1"});
    ledger->checkBatch("B1");
    plans.watching = false;

    EXPECT_GT(plans.statements, 10);
    EXPECT_TRUE(plans.scans.empty()) << ::testing::PrintToString(plans.scans);
}

INSTANTIATE_TEST_SUITE_P(Backends, LedgerPlanTest, ::testing::ValuesIn(ledgertest::kBackends),
                         ledgertest::backendName);

}  // namespace
