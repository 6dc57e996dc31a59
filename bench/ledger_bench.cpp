// Whole units per second (allocate, the events of a reader's steps, marked written, marked
// verified: what a station does per reader) on SQLite and PostgreSQL, with 1 and 8 clients each
// on its own connection, on a new ledger and on one aged with kAgedValues values (and their
// units) of earlier batches. Both engines write durably (fsync on). Prints one line per case:
// engine, clients, new units/s, aged units/s, the time of a unit aged over new, then the same
// three without flushing commits (tab-separated); then the time of a large import beside a
// station.
#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Ledger.h"
#include "PgLedger.h"
#include "PgServer.h"
#include "SqlLedger.h"
#include "SqliteLedger.h"

namespace {

using factory::ledger::Event;
using factory::ledger::Ledger;
using factory::ledger::SimInfo;
using Clock = std::chrono::steady_clock;

// Each case runs this long or until its pool is empty.
constexpr std::chrono::seconds kCaseTime(2);
constexpr int kRounds = 5;
constexpr int kPool = 60000;
// Serials plus write IDs of the earlier batches, half each, every one verified for a unit.
constexpr long kAgedValues = 10000000;
constexpr long kValuesPerOldBatch = 10000;
// The events a station logs for one reader: one a step.
constexpr int kStepsPerUnit = 7;
constexpr long kImportedIds = 1000000;

// One statement run behind the ledger's back (to age it in bulk).
void execRaw(const std::string& location, const std::string& sql) {
    if (factory::ledger::isPostgresUrl(location)) {
        PGconn* conn = PQconnectdb(location.c_str());
        PGresult* result = PQexec(conn, sql.c_str());
        const bool ok =
            PQresultStatus(result) == PGRES_COMMAND_OK || PQresultStatus(result) == PGRES_TUPLES_OK;
        const std::string why = PQerrorMessage(conn);
        PQclear(result);
        PQfinish(conn);
        if (!ok) {
            throw std::runtime_error("cannot age the ledger: " + why);
        }
        return;
    }
    sqlite3* db = nullptr;
    const bool ok = sqlite3_open(location.c_str(), &db) == SQLITE_OK &&
                    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    const std::string why = sqlite3_errmsg(db);
    sqlite3_close(db);
    if (!ok) {
        throw std::runtime_error("cannot age the ledger: " + why);
    }
}

// kAgedValues values of earlier batches, verified, each pair with its unit and one event.
void age(const std::string& location) {
    const bool pg = factory::ledger::isPostgresUrl(location);
    const long pairs = kAgedValues / 2;
    const std::string numbers =
        pg ? "FROM generate_series(1, " + std::to_string(pairs) + ") AS n(i)"
           : "FROM (WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " +
                 std::to_string(pairs) + ") SELECT i FROM c) AS n";
    const std::string batchOf = "(1000 + i / " + std::to_string(kValuesPerOldBatch / 2) + ")";
    const std::string hex = pg ? "upper(lpad(to_hex(1099511627776 + i), 16, '0'))"
                               : "printf('%016X', 1099511627776 + i)";
    const std::string serial = pg ? "'OLD' || lpad(i::text, 9, '0')" : "printf('OLD%09d', i)";
    execRaw(location, "INSERT INTO batches (id, name, created_ms) SELECT DISTINCT " + batchOf +
                          ", 'OLD' || " + batchOf + ", 0 " + numbers);
    execRaw(location, "INSERT INTO serials (id, batch_id, value, state, unit_id) SELECT i, " +
                          batchOf + ", " + serial + ", 'verified', i " + numbers);
    execRaw(location, "INSERT INTO write_ids (id, batch_id, value, state, unit_id) SELECT i, " +
                          batchOf + ", " + hex + ", 'verified', i " + numbers);
    execRaw(location,
            "INSERT INTO units (id, batch_id, serial_id, write_id_id, station, port, state,"
            " started_ms, finished_ms) SELECT i, " +
                batchOf + ", i, i, 'old', 'p' || (i % 16), 'verified', i, i " + numbers);
    execRaw(location,
            "INSERT INTO events (batch_id, unit_id, station, port, step, ok, message, at_ms)"
            " SELECT " +
                batchOf + ", i, 'old', 'p', 'record', 1, 'verified', i " + numbers);
    if (pg) {
        for (const char* table : {"batches", "serials", "write_ids", "units"}) {
            execRaw(location, std::string("SELECT setval(pg_get_serial_sequence('") + table +
                                  "', 'id'), (SELECT max(id) FROM " + table + "))");
        }
        execRaw(location, "ANALYZE");
    }
}

void fill(Ledger& ledger, const std::string& batch, unsigned first) {
    std::vector<std::string> serials;
    std::vector<std::string> ids;
    for (int i = 0; i < kPool; ++i) {
        char id[17];
        std::snprintf(id, sizeof id, "%016X", first + static_cast<unsigned>(i));
        serials.push_back(batch + "-" + std::to_string(i));
        ids.emplace_back(id);
    }
    ledger.addSerials(batch, serials);
    ledger.addWriteIds(batch, ids);
}

// A connection of the bench's own; without flushing each commit to disk when !durable (what
// is left is the ledger's own work, which the machine's other disk traffic does not blur).
std::unique_ptr<Ledger> openClient(const std::string& location, bool durable) {
    const bool pg = factory::ledger::isPostgresUrl(location);
    auto connection =
        pg ? factory::ledger::openPgConnection(location)
           : factory::ledger::openSqliteConnection(location, Ledger::Access::Existing);
    if (!durable) {
        connection->query(pg ? "SET synchronous_commit = off" : "PRAGMA synchronous = OFF", {});
    }
    return factory::ledger::makeSqlLedger(std::move(connection));
}

// Units per second of `clients` clients drawing from the batch.
double measure(const std::string& location, const std::string& batch, int clients, bool durable) {
    std::atomic<long> total{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    const Clock::time_point start = Clock::now();
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            try {
                auto own = openClient(location, durable);
                const std::string port = "client" + std::to_string(c);
                long done = 0;
                while (Clock::now() - start < kCaseTime) {
                    const auto unit = own->allocate(batch, "bench", port);
                    if (!unit) {
                        break;
                    }
                    for (int step = 0; step < kStepsPerUnit; ++step) {
                        own->logEvent(
                            Event{unit->unitId, "bench", port, "step", true, "ok", 0, batch});
                    }
                    own->markWritten(unit->unitId);
                    own->markVerified(unit->unitId, SimInfo{{"8901", "IMSI", "SPN"}});
                    ++done;
                }
                total += done;
            } catch (const std::exception& e) {
                std::fprintf(stderr, "ledger_bench: %s\n", e.what());
                failed = true;
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (failed) {
        std::exit(1);
    }
    return static_cast<double>(total.load()) / seconds;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Both ledgers of one engine side by side: each client count on a batch of its own.
void compare(const char* engine, const std::string& fresh, const std::string& aged) {
    for (const std::string& location : {fresh, aged}) {
        auto ledger = Ledger::open(location, Ledger::Access::CreateFile);
        ledger->init();
        if (location == aged) {
            const Clock::time_point start = Clock::now();
            age(location);
            std::fprintf(stderr, "ledger_bench: %s aged with %ld values in %.0f s\n", engine,
                         kAgedValues, std::chrono::duration<double>(Clock::now() - start).count());
        }
        fill(*ledger, "bench1", 0x100000u);
        fill(*ledger, "bench8", 0x200000u);
    }
    for (int clients : {1, 8}) {
        const std::string batch = "bench" + std::to_string(clients);
        // Alternately, the median of kRounds runs each: the machine's other load (and the time
        // its disk takes to flush a commit, most of a unit's) comes and goes.
        std::printf("%s\t%d", engine, clients);
        for (bool durable : {true, false}) {
            std::vector<double> young;
            std::vector<double> old;
            for (int run = 0; run < kRounds; ++run) {
                young.push_back(measure(fresh, batch, clients, durable));
                old.push_back(measure(aged, batch, clients, durable));
            }
            std::printf("\t%.0f\t%.0f\t%.2f", median(young), median(old),
                        median(young) / median(old));
        }
        std::printf("\n");
        std::fflush(stdout);
    }
}

// A million random write IDs imported into the ledger while another connection logs events
// the whole time: the import's seconds, and the longest any event waited for the write lock.
void timeImport(const char* engine, const std::string& location) {
    std::vector<std::string> ids;
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (long i = 0; i < kImportedIds; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        char id[17];
        std::snprintf(id, sizeof id, "%016llX", static_cast<unsigned long long>(x));
        ids.emplace_back(id);
    }
    std::atomic<bool> done{false};
    double importSeconds = 0;
    std::thread importer([&] {
        const Clock::time_point start = Clock::now();
        Ledger::open(location)->addWriteIds("imported", ids);
        importSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        done = true;
    });
    auto station = Ledger::open(location);
    double longest = 0;
    while (!done) {
        const Clock::time_point start = Clock::now();
        station->logEvent(Event{0, "bench", "p0", "serial", true, "meanwhile", 0, "bench1"});
        longest = std::max(longest, std::chrono::duration<double>(Clock::now() - start).count());
    }
    importer.join();
    std::printf("import\t%s\t%ld\t%.1f\t%.0f\n", engine, kImportedIds, importSeconds,
                longest * 1000);
    std::fflush(stdout);
}

}  // namespace

// An argument "sqlite" or "postgresql" runs that engine only.
int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    try {
        char name[] = "/tmp/ledger-bench-XXXXXX";
        if (mkdtemp(name) == nullptr) {
            std::perror("ledger_bench: mkdtemp");
            return 1;
        }
        const std::string dir = name;
        if (only != "postgresql") {
            compare("SQLite", dir + "/new.db", dir + "/aged.db");
            timeImport("SQLite", dir + "/aged.db");
        }
        std::filesystem::remove_all(dir);
        if (only != "sqlite") {
            ledgertest::PgServer server(true);
            compare("PostgreSQL", server.createDatabase(), server.createDatabase());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ledger_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
