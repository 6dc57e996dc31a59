// The ledger on both engines: schema, pools, allocation under concurrency, recovery, report.
#include <libpq-fe.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "LedgerFixture.h"
#include "PgLedger.h"
#include "PgServer.h"
#include "SqlLedger.h"
#include "SqliteLedger.h"

namespace {

using factory::ledger::Allocation;
using factory::ledger::Event;
using factory::ledger::Ledger;
using factory::ledger::LedgerRefused;
using factory::ledger::LedgerUnavailable;
using factory::ledger::SimInfo;
using factory::ledger::UnitState;
using ledgertest::LedgerTest;

const auto* const kPgEnvironment =
    ::testing::AddGlobalTestEnvironment(new ledgertest::PgServerEnvironment);

std::vector<std::string> numbered(const std::string& prefix, int count) {
    std::vector<std::string> values;
    for (int i = 0; i < count; ++i) {
        values.push_back(prefix + std::to_string(1000 + i));
    }
    return values;
}

std::vector<std::string> writeIds(int count, int first = 0) {
    std::vector<std::string> values;
    for (int i = first; i < first + count; ++i) {
        char text[17];
        std::snprintf(text, sizeof text, "%016X", 0xA000u + static_cast<unsigned>(i));
        values.emplace_back(text);
    }
    return values;
}

void fillPool(Ledger& ledger, const std::string& batch, int serials, int ids) {
    ledger.addSerials(batch, numbered("SN" + batch, serials));
    ledger.addWriteIds(batch, writeIds(ids));
}

TEST_P(LedgerTest, SchemaIsCreatedOnceAndVersioned) {
    fillPool(*ledger_, "B1", 2, 2);
    ledger_->init();  // a second init keeps what is there
    EXPECT_NO_THROW(openLedger()->checkSchema());
    EXPECT_EQ(ledger_->report("B1").serialsFree, 2);

    ledgertest::execRaw(location_, "UPDATE schema_version SET version = 3");
    try {
        openLedger()->checkSchema();
        FAIL() << "a newer schema was accepted";
    } catch (const LedgerUnavailable& e) {
        EXPECT_NE(std::string(e.what()).find("version is 3, newer"), std::string::npos) << e.what();
    }
    EXPECT_THROW(openLedger()->init(), LedgerUnavailable);
}

TEST_P(LedgerTest, ValuesAreAddedAllOrNothing) {
    EXPECT_EQ(ledger_->addSerials("B1", {"S1", "S2"}), 2);
    // A value of another batch, and a value twice in one list: nothing of the list is stored.
    const std::vector<std::vector<std::string>> refused = {{"S3", "S2"}, {"S4", "S5", "S4"}};
    for (const auto& list : refused) {
        EXPECT_THROW(ledger_->addSerials("B2", list), LedgerRefused);
    }
    EXPECT_THROW(ledger_->report("B2"), LedgerRefused);  // the batch was not kept either
    EXPECT_EQ(ledger_->addWriteIds("B1", writeIds(1)), 1);
    EXPECT_THROW(ledger_->addWriteIds("B1", writeIds(2)), LedgerRefused);
    const auto report = ledger_->report("B1");
    EXPECT_EQ(report.serialsFree, 2);
    EXPECT_EQ(report.writeIdsFree, 1);
}

TEST_P(LedgerTest, AllocatesUntilThePoolIsEmpty) {
    fillPool(*ledger_, "B1", 3, 5);
    std::set<std::string> serials;
    std::set<std::string> ids;
    for (int i = 0; i < 3; ++i) {
        const auto a = ledger_->allocate("B1", "st1", "port" + std::to_string(i));
        ASSERT_TRUE(a.has_value());
        serials.insert(a->serial);
        ids.insert(a->writeId);
    }
    EXPECT_EQ(serials.size(), 3u);
    EXPECT_EQ(ids.size(), 3u);
    EXPECT_FALSE(ledger_->allocate("B1", "st1", "port3").has_value());
    const auto report = ledger_->report("B1");
    EXPECT_EQ(report.serialsReserved, 3);
    EXPECT_EQ(report.serialsFree, 0);
    EXPECT_EQ(report.writeIdsReserved, 3);  // an empty pool reserves nothing of the other kind
    EXPECT_EQ(report.writeIdsFree, 2);
    EXPECT_THROW(ledger_->allocate("NOBATCH", "st1", "p"), LedgerRefused);
}

TEST_P(LedgerTest, UnitLifeAndReport) {
    fillPool(*ledger_, "B1", 4, 4);
    const auto good = ledger_->allocate("B1", "st1", "p0").value();
    ledger_->markWritten(good.unitId);
    ledger_->markVerified(good.unitId, SimInfo{{"8901", "IMSI,1", "line\\two"}});
    const auto bad = ledger_->allocate("B1", "st1", "p1").value();
    ledger_->markWritten(bad.unitId);
    ledger_->markFailed(bad.unitId, "write ID read back", "read back 00..00");
    // A unit that has ended cannot be moved on again.
    EXPECT_THROW(ledger_->markVerified(bad.unitId, {}), LedgerRefused);
    EXPECT_THROW(ledger_->markFailed(good.unitId, "x", "y"), LedgerRefused);

    const auto found = ledger_->findVerified("B1", good.serial);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->writeId, good.writeId);
    EXPECT_FALSE(ledger_->findVerified("B1", bad.serial).has_value());
    const int64_t again = ledger_->recordReverified(*found, "st2", "p9", SimInfo{{"a", "b", "c"}});

    const auto report = ledger_->report("B1");
    EXPECT_EQ(report.serialsVerified, 1);
    EXPECT_EQ(report.serialsVoid, 1);
    EXPECT_EQ(report.serialsFree, 2);
    EXPECT_EQ(report.writeIdsVerified, 1);
    EXPECT_EQ(report.writeIdsVoid, 1);
    ASSERT_EQ(report.units.size(), 3u);
    EXPECT_EQ(report.units[0].state, UnitState::Verified);
    EXPECT_EQ(report.units[0].sim.fields,
              (std::vector<std::string>{"8901", "IMSI,1", "line\\two"}));
    EXPECT_NE(report.units[0].finishedMs, 0);
    EXPECT_EQ(report.units[1].state, UnitState::Failed);
    EXPECT_EQ(report.units[1].failedStep, "write ID read back");
    EXPECT_EQ(report.units[2].unitId, again);
    EXPECT_EQ(report.units[2].reverifiedOf, good.unitId);
    EXPECT_EQ(report.units[2].serial, good.serial);
    EXPECT_EQ(report.units[2].station, "st2");
    ASSERT_EQ(report.failuresByStep.size(), 1u);
    EXPECT_EQ(report.failuresByStep[0],
              std::make_pair(std::string("write ID read back"), int64_t{1}));
}

TEST_P(LedgerTest, EventsAreKeptInOrder) {
    fillPool(*ledger_, "B1", 1, 1);
    const auto a = ledger_->allocate("B1", "st1", "p0").value();
    Event e;
    e.unitId = a.unitId;
    e.station = "st1";
    e.port = "p0";
    e.step = "connect";
    e.ok = true;
    e.message = "0";
    e.atMs = 1700000000123;
    ledger_->logEvent(e);
    e.unitId = 0;  // not tied to a unit: the batch is named instead
    e.batch = "B1";
    e.step = "station";
    e.ok = false;
    e.message = "pool empty";
    ledger_->logEvent(e);
    const auto events = ledger_->events("B1");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].unitId, a.unitId);
    EXPECT_TRUE(events[0].ok);
    EXPECT_EQ(events[0].atMs, 1700000000123);
    EXPECT_EQ(events[1].unitId, 0);
    EXPECT_EQ(events[1].message, "pool empty");
    EXPECT_FALSE(events[1].ok);
}

// A station that died leaves reserved and written units; recover makes them and their values
// void, and they are never drawn again.
TEST_P(LedgerTest, RecoverVoidsLeftoversOfADeadStation) {
    fillPool(*ledger_, "B1", 5, 5);
    std::set<std::string> used;
    {
        auto dead = openLedger();
        const auto reserved = dead->allocate("B1", "st1", "p0").value();
        const auto written = dead->allocate("B1", "st1", "p1").value();
        dead->markWritten(written.unitId);
        const auto done = dead->allocate("B1", "st1", "p2").value();
        dead->markVerified(done.unitId, {});
        used = {reserved.serial, written.serial, done.serial};
    }
    EXPECT_EQ(ledger_->recover("B1", "", 0), 2);
    EXPECT_EQ(ledger_->recover("B1", "", 0), 0);
    const auto report = ledger_->report("B1");
    EXPECT_EQ(report.serialsVoid, 2);
    EXPECT_EQ(report.writeIdsVoid, 2);
    EXPECT_EQ(report.serialsVerified, 1);
    EXPECT_EQ(report.units[0].state, UnitState::Void);
    EXPECT_EQ(report.units[1].state, UnitState::Void);
    EXPECT_EQ(report.units[2].state, UnitState::Verified);
    EXPECT_EQ(ledger_->events("B1").size(), 2u);  // one "recover" event per voided unit
    for (int i = 0; i < 2; ++i) {
        const auto next = ledger_->allocate("B1", "st2", "p0").value();
        EXPECT_EQ(used.count(next.serial), 0u) << next.serial << " was handed out again";
    }
    EXPECT_FALSE(ledger_->allocate("B1", "st2", "p0").has_value());
}

// Eight clients, each on its own connection, drain one pool: every value goes out once.
TEST_P(LedgerTest, ConcurrentClientsNeverShareAValue) {
    constexpr int kClients = 8;
    constexpr int kPool = 160;
    fillPool(*ledger_, "B1", kPool, kPool);
    std::vector<std::vector<Allocation>> drawn(kClients);
    std::vector<std::string> errors(kClients);
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            try {
                auto own = openLedger();
                while (auto a = own->allocate("B1", "st" + std::to_string(c), "p")) {
                    drawn[c].push_back(*a);
                }
            } catch (const std::exception& e) {
                errors[c] = e.what();
            }
        });
    }
    for (auto& t : clients) {
        t.join();
    }
    std::set<std::string> serials;
    std::set<std::string> ids;
    size_t total = 0;
    for (int c = 0; c < kClients; ++c) {
        EXPECT_EQ(errors[c], "");
        for (const auto& a : drawn[c]) {
            serials.insert(a.serial);
            ids.insert(a.writeId);
        }
        total += drawn[c].size();
    }
    EXPECT_EQ(total, static_cast<size_t>(kPool));
    EXPECT_EQ(serials.size(), total);
    EXPECT_EQ(ids.size(), total);
}

// A process killed with SIGKILL in the middle of allocating leaves whole units only: each
// reserved unit holds one reserved serial and one reserved write ID, and recover voids them.
TEST_P(LedgerTest, KilledClientLeavesNoHalfAllocation) {
    constexpr int kPool = 1000;
    fillPool(*ledger_, "B1", kPool, kPool);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        try {
            auto own = openLedger();
            while (own->allocate("B1", "doomed", "p")) {
            }
        } catch (const std::exception&) {
        }
        _exit(0);
    }
    // Wait until it has drawn some, then kill it wherever it is.
    int64_t reserved = 0;
    for (int polls = 0; polls < 6000 && reserved < 20; ++polls) {
        usleep(10000);
        reserved = ledger_->report("B1").serialsReserved;
    }
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the client ended before it was killed";

    auto after = openLedger();
    const auto report = after->report("B1");
    EXPECT_GE(report.serialsReserved, 20);
    EXPECT_LT(report.serialsReserved, kPool);
    EXPECT_EQ(report.writeIdsReserved, report.serialsReserved);
    EXPECT_EQ(static_cast<int64_t>(report.units.size()), report.serialsReserved);
    EXPECT_EQ(report.serialsFree, kPool - report.serialsReserved);
    EXPECT_EQ(after->recover("B1", "", 0), report.serialsReserved);
    std::set<std::string> serials;
    for (const auto& unit : report.units) {
        serials.insert(unit.serial);
    }
    const auto next = after->allocate("B1", "st2", "p").value();
    EXPECT_EQ(serials.count(next.serial), 0u);
    EXPECT_EQ(after->report("B1").serialsVoid, report.serialsReserved);
}

INSTANTIATE_TEST_SUITE_P(Backends, LedgerTest, ::testing::ValuesIn(ledgertest::kBackends),
                         ledgertest::backendName);

// Whether a statement on a PostgreSQL connection succeeded.
bool pgExec(PGconn* conn, const std::string& sql) {
    PGresult* result = PQexec(conn, sql.c_str());
    const ExecStatusType status = PQresultStatus(result);
    PQclear(result);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

// Runs `between` before each transaction the ledger begins, i.e. between two of them.
class BetweenTransactions : public factory::ledger::SqlConnection {
  public:
    BetweenTransactions(std::unique_ptr<SqlConnection> inner, std::function<void()> between)
        : inner_(std::move(inner)), between_(std::move(between)) {}
    const factory::ledger::SqlDialect& dialect() const override { return inner_->dialect(); }
    factory::ledger::SqlRows query(const std::string& sql,
                                   const std::vector<std::string>& params) override {
        if (sql.rfind("BEGIN", 0) == 0) {
            between_();
        }
        return inner_->query(sql, params);
    }

  private:
    std::unique_ptr<SqlConnection> inner_;
    std::function<void()> between_;
};

std::unique_ptr<factory::ledger::SqlConnection> connectionTo(const std::string& location) {
    if (factory::ledger::isPostgresUrl(location)) {
        return factory::ledger::openPgConnection(location);
    }
    return factory::ledger::openSqliteConnection(location, Ledger::Access::Existing);
}

// A station that holds the last free serial or write ID and ends without taking it (killed, or
// its allocation failed) leaves it to the others: they wait for it, not count the pool empty.
TEST(PgLedger, AFreeValueAnotherStationHoldsIsWaitedFor) {
    for (const std::string table : {"serials", "write_ids"}) {
        TempDir dir;
        const std::string url = ledgertest::newLedgerLocation("postgresql", dir);
        auto ledger = Ledger::open(url, Ledger::Access::CreateFile);
        ledger->init();
        fillPool(*ledger, "B1", 1, 1);
        PGconn* holder = PQconnectdb(url.c_str());
        ASSERT_EQ(PQstatus(holder), CONNECTION_OK) << PQerrorMessage(holder);
        ASSERT_TRUE(pgExec(holder, "BEGIN"));
        ASSERT_TRUE(pgExec(holder, "SELECT id FROM " + table + " FOR UPDATE"));
        // The holder ends once the drawing station has tried and begins to try again.
        int tries = 0;
        auto station = factory::ledger::makeSqlLedger(
            std::make_unique<BetweenTransactions>(factory::ledger::openPgConnection(url), [&] {
                if (++tries == 2) {
                    PQfinish(holder);
                    holder = nullptr;
                }
            }));
        const auto drawn = station->allocate("B1", "st1", "p0");
        PQfinish(holder);
        EXPECT_GE(tries, 2) << table << ": no second try";
        EXPECT_TRUE(drawn.has_value()) << table;
    }
}

// A statement the server cannot finish (here: a table another session locks) ends in bounded
// time, by default and as the URL sets it, and the ledger is reachable again afterwards.
TEST(PgLedger, StatementsHaveATimeBound) {
    TempDir dir;
    const std::string url = ledgertest::newLedgerLocation("postgresql", dir);
    auto ledger = Ledger::open(url, Ledger::Access::CreateFile);
    ledger->init();
    fillPool(*ledger, "B1", 1, 1);
    EXPECT_EQ(factory::ledger::openPgConnection(url)->query("SHOW statement_timeout", {}).at(0),
              std::vector<std::string>{"20s"});
    auto impatient = Ledger::open(url + "&options=-c%20statement_timeout%3D200");
    PGconn* holder = PQconnectdb(url.c_str());
    ASSERT_EQ(PQstatus(holder), CONNECTION_OK) << PQerrorMessage(holder);
    ASSERT_TRUE(pgExec(holder, "BEGIN"));
    ASSERT_TRUE(pgExec(holder, "LOCK TABLE serials IN ACCESS EXCLUSIVE MODE"));
    EXPECT_THROW(impatient->allocate("B1", "st1", "p0"), LedgerUnavailable);
    PQfinish(holder);
    EXPECT_TRUE(impatient->allocate("B1", "st1", "p0").has_value());
}

// A server that does not answer (here: it waits for a lock with no statement timeout) fails
// the call as "ledger unreachable" within the reply timeout; the next transaction opens a new
// connection and goes on, and the lost transaction's statements never run outside it.
TEST(PgLedger, AServerThatDoesNotAnswerFailsInBoundedTimeAndIsReconnected) {
    TempDir dir;
    const std::string url = ledgertest::newLedgerLocation("postgresql", dir);
    auto ledger = Ledger::open(url, Ledger::Access::CreateFile);
    ledger->init();
    fillPool(*ledger, "B1", 2, 2);
    auto station = Ledger::open(url + "&options=-c%20statement_timeout%3D0&reply_timeout=1");
    PGconn* holder = PQconnectdb(url.c_str());
    ASSERT_EQ(PQstatus(holder), CONNECTION_OK) << PQerrorMessage(holder);
    ASSERT_TRUE(pgExec(holder, "BEGIN"));
    ASSERT_TRUE(pgExec(holder, "LOCK TABLE serials IN ACCESS EXCLUSIVE MODE"));
    const auto start = std::chrono::steady_clock::now();
    try {
        station->allocate("B1", "st1", "p0");
        FAIL() << "the allocation waited for the lock";
    } catch (const LedgerUnavailable& e) {
        EXPECT_NE(std::string(e.what()).find("ledger unreachable: no answer within 1 s"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    PQfinish(holder);
    const auto drawn = station->allocate("B1", "st1", "p0");
    ASSERT_TRUE(drawn.has_value());
    station->markWritten(drawn->unitId);
    const auto report = ledger->report("B1");
    EXPECT_EQ(report.units.size(), 1u);  // the lost allocation reserved nothing
    EXPECT_EQ(report.serialsWritten, 1);
}

// Two processes on one SQLite file draw from one pool at the same time.
TEST(SqliteLedger, TwoProcessesNeverShareAValue) {
    TempDir dir;
    const std::string path = dir.path() + "/ledger.db";
    constexpr int kPool = 200;
    {
        auto ledger = Ledger::open(path, Ledger::Access::CreateFile);
        ledger->init();
        fillPool(*ledger, "B1", kPool, kPool);
    }
    std::vector<pid_t> children;
    for (int p = 0; p < 2; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int status = 0;
            try {
                auto own = Ledger::open(path);
                std::ofstream out(dir.path() + "/drawn" + std::to_string(p));
                while (auto a = own->allocate("B1", "proc" + std::to_string(p), "p")) {
                    out << a->serial << ' ' << a->writeId << '\n';
                }
                status = out ? 0 : 1;
            } catch (const std::exception&) {
                status = 2;
            }
            _exit(status);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = -1;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    std::set<std::string> serials;
    std::set<std::string> ids;
    size_t total = 0;
    for (int p = 0; p < 2; ++p) {
        std::ifstream in(dir.path() + "/drawn" + std::to_string(p));
        std::string serial;
        std::string id;
        while (in >> serial >> id) {
            serials.insert(serial);
            ids.insert(id);
            ++total;
        }
    }
    EXPECT_EQ(total, static_cast<size_t>(kPool));
    EXPECT_EQ(serials.size(), total);
    EXPECT_EQ(ids.size(), total);
}

// A large import goes in in short transactions: between them another station writes (SQLite's
// one write lock is free) and sees none of the import until all of it is there. A refused
// import, however far it got, leaves nothing; nor does one that died, once the next one runs.
TEST_P(LedgerTest, LargeImportsAreStagedThenPublishedAtOnce) {
    fillPool(*ledger_, "B1", 3, 0);
    auto station = openLedger();
    int pauses = 0;
    int64_t seen = -1;
    bool watching = true;
    auto importer = factory::ledger::makeSqlLedger(
        std::make_unique<BetweenTransactions>(connectionTo(location_), [&] {
            if (!watching) {
                return;
            }
            ++pauses;
            station->logEvent({0, "st2", "p0", "serial", true, "drawn meanwhile", 0, "B1"});
            seen = std::max(seen, station->report("B1").writeIdsFree);
            EXPECT_FALSE(station->allocate("B1", "st2", "p0").has_value());
        }));
    const int count = static_cast<int>(factory::ledger::kImportChunk) + 5;
    EXPECT_EQ(importer->addWriteIds("B1", writeIds(count)), count);
    EXPECT_GE(pauses, 3);  // the claim, two chunks, the publication
    EXPECT_EQ(seen, 0);
    EXPECT_EQ(station->events("B1").size(), static_cast<size_t>(pauses));
    EXPECT_EQ(station->report("B1").writeIdsFree, count);
    watching = false;

    // Refused in its second chunk: the first chunk's values went again.
    std::vector<std::string> more = writeIds(count, count);
    more.back() = writeIds(1).front();
    EXPECT_THROW(importer->addWriteIds("B1", more), LedgerRefused);
    more.pop_back();
    EXPECT_EQ(ledger_->addWriteIds("B1", more), count - 1);
    EXPECT_EQ(ledger_->addSerials("B2", {"X1"}), 1);
    EXPECT_THROW(importer->addSerials("B3", {"X2", "X1"}), LedgerRefused);
    EXPECT_THROW(ledger_->report("B3"), LedgerRefused);  // a batch it made went with it

    // An import that died: its values stay unseen, and block the batch for a while only.
    ledgertest::execRaw(location_,
                        "INSERT INTO write_ids (batch_id, value, state) SELECT id,"
                        " '00000000DEADBEEF', 'free' FROM batches WHERE name = 'B2'");
    ledgertest::execRaw(
        location_, "UPDATE batches SET import_ms = " + std::to_string(factory::ledger::nowMs()) +
                       " WHERE name = 'B2'");
    EXPECT_EQ(ledger_->report("B2").writeIdsFree, 0);
    EXPECT_THROW(ledger_->addWriteIds("B2", {"00000000DEADBEEF"}), LedgerRefused);
    ledgertest::execRaw(location_, "UPDATE batches SET import_ms = 1 WHERE name = 'B2'");
    EXPECT_EQ(ledger_->addWriteIds("B2", {"00000000DEADBEEF"}), 1);
    EXPECT_EQ(ledger_->report("B2").writeIdsFree, 1);
}

// A version 1 ledger is refused until init upgrades it; what it held stays, drawable.
TEST_P(LedgerTest, VersionOneIsUpgradedByInit) {
    fillPool(*ledger_, "B1", 2, 2);
    const auto drawn = ledger_->allocate("B1", "st1", "p0").value();
    for (const char* statement :
         {"DROP INDEX units_by_serial", "DROP INDEX units_by_write_id", "DROP INDEX events_by_unit",
          "ALTER TABLE batches DROP COLUMN serials_upto",
          "ALTER TABLE batches DROP COLUMN write_ids_upto",
          "ALTER TABLE batches DROP COLUMN import_ms", "UPDATE schema_version SET version = 1"}) {
        ledgertest::execRaw(location_, statement);
    }
    try {
        openLedger()->checkSchema();
        FAIL() << "version 1 was taken as it is";
    } catch (const LedgerUnavailable& e) {
        EXPECT_NE(std::string(e.what()).find("older than this program's 2 (factoryhost ledger "
                                             "init upgrades it"),
                  std::string::npos)
            << e.what();
    }
    openLedger()->init();
    auto upgraded = openLedger();
    upgraded->checkSchema();
    upgraded->markWritten(drawn.unitId);
    EXPECT_TRUE(upgraded->allocate("B1", "st1", "p1").has_value());
    EXPECT_EQ(upgraded->report("B1").units.size(), 2u);
}

// init on a database of another program adds nothing to it.
TEST_P(LedgerTest, InitLeavesAForeignDatabaseAlone) {
    const std::string location = GetParam() == "postgresql"
                                     ? ledgertest::newLedgerLocation(GetParam(), dir_)
                                     : dir_.path() + "/other.db";
    Ledger::open(location, Ledger::Access::CreateFile);  // creates the SQLite file
    ledgertest::execRaw(location, "CREATE TABLE contacts (name TEXT)");
    try {
        Ledger::open(location, Ledger::Access::CreateFile)->init();
        FAIL() << "init took a foreign database";
    } catch (const LedgerUnavailable& e) {
        EXPECT_NE(std::string(e.what()).find("tables of something else"), std::string::npos)
            << e.what();
    }
    EXPECT_THROW(Ledger::open(location)->checkSchema(), LedgerUnavailable);
}

TEST(LedgerOpen, UnreachableLocationsAreUnavailable) {
    TempDir dir;
    const std::vector<std::string> locations = {
        dir.path() + "/missing.db",                                  // not created unless asked
        dir.path(),                                                  // a directory
        "postgresql:///ledger?host=" + dir.path() + "&user=nobody",  // no server there
        "",
    };
    for (const auto& location : locations) {
        EXPECT_THROW(Ledger::open(location), LedgerUnavailable) << location;
    }
    EXPECT_FALSE(std::ifstream(dir.path() + "/missing.db").good());
    // A file that is not a ledger, and a fresh ledger file before init.
    std::ofstream(dir.path() + "/text.db") << "not a database, just some text of some length\n";
    EXPECT_THROW(Ledger::open(dir.path() + "/text.db")->checkSchema(), LedgerUnavailable);
    auto fresh = Ledger::open(dir.path() + "/new.db", Ledger::Access::CreateFile);
    EXPECT_THROW(fresh->checkSchema(), LedgerUnavailable);
}

}  // namespace
