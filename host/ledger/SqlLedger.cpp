/*
 * Keeps the ledger in SQL tables and moves units and their values through their states. An import
 * stages free values above a batch's mark and publishes them by moving the mark; an allocation
 * draws one free serial and one write ID below it and ties both to a new unit. Later calls move
 * the unit and its two values together, inside one transaction, so they do not drift apart. Public
 * methods take the mutex, and the private helpers that take it themselves must be called without
 * it. What differs between engines comes from the connection's dialect.
 */
#include "SqlLedger.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>

namespace factory::ledger {

namespace {

// Run in this order by init, because a REFERENCES clause needs its table to exist already. init
// replaces the first @ID of a statement with the dialect's id column, so a statement can hold one
// at most. A change here also needs an upgrade path for ledgers that already exist.
const char* const kSchema[] = {
    "CREATE TABLE schema_version (version INTEGER NOT NULL)",
    // A batch's values of ids above its *_upto are an import not yet published; import_ms is
    // the time an import last claimed the batch (0: none runs).
    "CREATE TABLE batches (id @ID, name TEXT NOT NULL UNIQUE, created_ms BIGINT NOT NULL,"
    " serials_upto BIGINT NOT NULL DEFAULT 0, write_ids_upto BIGINT NOT NULL DEFAULT 0,"
    " import_ms BIGINT NOT NULL DEFAULT 0)",
    "CREATE TABLE serials (id @ID, batch_id BIGINT NOT NULL REFERENCES batches(id),"
    " value TEXT NOT NULL UNIQUE, state TEXT NOT NULL CHECK (state IN"
    " ('free', 'reserved', 'written', 'verified', 'void')), unit_id BIGINT)",
    "CREATE TABLE write_ids (id @ID, batch_id BIGINT NOT NULL REFERENCES batches(id),"
    " value TEXT NOT NULL UNIQUE, state TEXT NOT NULL CHECK (state IN"
    " ('free', 'reserved', 'written', 'verified', 'void')), unit_id BIGINT)",
    "CREATE TABLE units (id @ID, batch_id BIGINT NOT NULL REFERENCES batches(id),"
    " serial_id BIGINT NOT NULL REFERENCES serials(id),"
    " write_id_id BIGINT NOT NULL REFERENCES write_ids(id),"
    " station TEXT NOT NULL, port TEXT NOT NULL, state TEXT NOT NULL CHECK (state IN"
    " ('reserved', 'written', 'verified', 'failed', 'void')),"
    " failed_step TEXT NOT NULL DEFAULT '', message TEXT NOT NULL DEFAULT '',"
    " sim TEXT NOT NULL DEFAULT '', started_ms BIGINT NOT NULL,"
    " finished_ms BIGINT NOT NULL DEFAULT 0, reverified_of BIGINT REFERENCES units(id))",
    // A value is drawn for one unit only; later units that found it on their reader refer back.
    "CREATE UNIQUE INDEX units_one_serial ON units (serial_id) WHERE reverified_of IS NULL",
    "CREATE UNIQUE INDEX units_one_write_id ON units (write_id_id) WHERE reverified_of IS NULL",
    "CREATE INDEX units_by_batch ON units (batch_id, state)",
    "CREATE INDEX serials_by_state ON serials (batch_id, state, id)",
    "CREATE INDEX write_ids_by_state ON write_ids (batch_id, state, id)",
    "CREATE TABLE events (id @ID, batch_id BIGINT REFERENCES batches(id),"
    " unit_id BIGINT REFERENCES units(id), station TEXT NOT NULL, port TEXT NOT NULL,"
    " step TEXT NOT NULL, ok INTEGER NOT NULL, message TEXT NOT NULL, at_ms BIGINT NOT NULL)",
    "CREATE INDEX events_by_batch ON events (batch_id, id)",
    "CREATE INDEX units_by_serial ON units (serial_id)",
    "CREATE INDEX units_by_write_id ON units (write_id_id)",
    "CREATE INDEX events_by_unit ON events (unit_id)",
};

// From version 1: imports published at once, and indexes for the keys other tables refer by
// (so that removing an unpublished import, and a unit's events, read no whole table).
const char* const kUpgradeFrom1[] = {
    "ALTER TABLE batches ADD COLUMN serials_upto BIGINT NOT NULL DEFAULT 0",
    "ALTER TABLE batches ADD COLUMN write_ids_upto BIGINT NOT NULL DEFAULT 0",
    "ALTER TABLE batches ADD COLUMN import_ms BIGINT NOT NULL DEFAULT 0",
    "UPDATE batches SET serials_upto ="
    " COALESCE((SELECT max(id) FROM serials WHERE batch_id = batches.id), 0)",
    "UPDATE batches SET write_ids_upto ="
    " COALESCE((SELECT max(id) FROM write_ids WHERE batch_id = batches.id), 0)",
    "CREATE INDEX units_by_serial ON units (serial_id)",
    "CREATE INDEX units_by_write_id ON units (write_id_id)",
    "CREATE INDEX events_by_unit ON events (unit_id)",
};

// The pause of an import between two of its chunks.
constexpr std::chrono::milliseconds kImportPause(5);
// Values one INSERT statement adds.
constexpr size_t kRowsPerInsert = 500;

// An import claims its batch; a claim not renewed for this long is an import that died, and
// the next import of the batch removes what it left.
constexpr int64_t kImportClaimMs = 60000;

// Other stations may hold every free value of a batch for a moment (the ones they are drawing):
// an allocation that finds none it can take tries again while free values remain, a pause
// apart, for at most kBusyTries tries.
constexpr int kBusyTries = 1500;
// With 1500 tries there are 1499 pauses of 20 ms, so an allocation waits just under 30 seconds,
// plus the time of its queries, before it gives up.
constexpr std::chrono::milliseconds kBusyPause(20);

// unitFromRow reads these columns by position, so a column added or moved here must be changed
// there too. The text ends in a space because callers append their WHERE clause directly. The
// inner joins drop no unit, as the three keys are NOT NULL references.
const char kUnitColumns[] =
    "SELECT u.id, b.name, s.value, w.value, u.station, u.port, u.state, u.failed_step,"
    " u.message, u.sim, u.started_ms, u.finished_ms, COALESCE(u.reverified_of, 0)"
    " FROM units u JOIN batches b ON b.id = u.batch_id JOIN serials s ON s.id = u.serial_id"
    " JOIN write_ids w ON w.id = u.write_id_id ";

// A value as a message may name it: a serial as it is, a write ID by its fingerprint.
std::string shownValue(const char* table, const std::string& value) {
    // The table name is made a std::string because comparing two char pointers would compare
    // addresses, not text.
    return std::string(table) == "write_ids" ? writeIdFingerprint(value) : value;
}

UnitState unitStateFromText(const std::string& text) {
    // Tries the states one by one against toText, so reading stays the exact inverse of writing. A
    // new UnitState must be added to this list, or rows that hold it will throw below.
    for (UnitState state : {UnitState::Reserved, UnitState::Written, UnitState::Verified,
                            UnitState::Failed, UnitState::Void}) {
        if (text == toText(state)) {
            return state;
        }
    }
    throw LedgerUnavailable("the ledger holds a unit in an unknown state \"" + text + "\"");
}

// Expects the 13 columns of kUnitColumns, in that order. Numbers arrive as text and go through
// std::stoll, which throws on text that is no number.
UnitRecord unitFromRow(const SqlRow& row) {
    UnitRecord unit;
    unit.unitId = std::stoll(row[0]);
    unit.batch = row[1];
    unit.serial = row[2];
    unit.writeId = row[3];
    unit.station = row[4];
    unit.port = row[5];
    unit.state = unitStateFromText(row[6]);
    unit.failedStep = row[7];
    unit.message = row[8];
    unit.sim = decodeSimFields(row[9]);
    unit.startedMs = std::stoll(row[10]);
    unit.finishedMs = std::stoll(row[11]);
    // 0 means the unit drew its own values: the query turns the NULL of such a unit into 0.
    unit.reverifiedOf = std::stoll(row[12]);
    return unit;
}

// One transaction: rolled back unless committed.
class Transaction {
  public:
    // Needs the ledger's mutex held for its whole life. Callers declare the lock first, so the
    // rollback in the destructor still runs under it. If the begin statement throws, the object
    // was never built and no ROLLBACK is sent.
    Transaction(SqlConnection& connection, const char* begin) : connection_(connection) {
        connection_.query(begin, {});
    }
    ~Transaction() {
        if (!done_) {
            // An exception that left this destructor would end the process, and it often runs
            // while another exception is already on its way up.
            try {
                connection_.query("ROLLBACK", {});
            } catch (const LedgerUnavailable&) {
                // The connection is gone; the engine drops the transaction with it.
            }
        }
    }
    // A copy would send a second ROLLBACK for the same transaction, possibly into one that a later
    // caller has begun.
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void commit() {
        connection_.query("COMMIT", {});
        // Set after the COMMIT has succeeded, so a COMMIT that throws is still followed by a
        // ROLLBACK.
        done_ = true;
    }

  private:
    SqlConnection& connection_;
    bool done_ = false;
};

class SqlLedger : public Ledger {
  public:
    // dialect_ is read through db_, not through the parameter, which has been moved from by then.
    // This relies on db_ being declared before dialect_.
    explicit SqlLedger(std::unique_ptr<SqlConnection> connection)
        : db_(std::move(connection)), dialect_(db_->dialect()) {}

    // Creates the schema in an empty database, upgrades a version 1 ledger, and leaves a current
    // one as it is, so it can be run again. Everything happens in one transaction: an error on the
    // way rolls back and the version row does not change ahead of the tables.
    void init() override {
        std::lock_guard<std::mutex> lock(mutex_);
        Transaction t(*db_, dialect_.begin);
        if (hasSchemaTable()) {
            if (schemaVersion() == 1) {
                // The order of the statements matters: the marks are added with 0, which would
                // hide every existing value from allocation, and the updates then raise them. A
                // batch whose highest serial id is 500 gets serials_upto 500, so all its serials
                // count as published.
                for (const char* statement : kUpgradeFrom1) {
                    db_->query(statement, {});
                }
                db_->query("UPDATE schema_version SET version = $1",
                           {std::to_string(kSchemaVersion)});
            }
            // Also catches versions that have no upgrade here: an older one other than 1, or one
            // newer than this program.
            requireCurrentVersion();
            t.commit();
            return;
        }
        requireNoForeignTables();
        for (const char* statement : kSchema) {
            std::string sql = statement;
            const std::string marker = "@ID";
            const size_t at = sql.find(marker);
            // Statements such as the index definitions have no marker and run unchanged.
            if (at != std::string::npos) {
                sql.replace(at, marker.size(), dialect_.idColumn);
            }
            db_->query(sql, {});
        }
        db_->query("INSERT INTO schema_version (version) VALUES ($1)",
                   {std::to_string(kSchemaVersion)});
        t.commit();
    }

    // Reads only, and so needs no transaction. Unlike init it neither creates nor upgrades
    // anything: a missing, older or newer schema throws.
    void checkSchema() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!hasSchemaTable()) {
            throw LedgerUnavailable(
                "the ledger has no schema (factoryhost ledger init creates it)");
        }
        requireCurrentVersion();
    }

    int64_t addSerials(const std::string& batch, const std::vector<std::string>& serials) override {
        // The list keeps the caller's order. Allocation takes the lowest id first, so serials from
        // earlier chunks are drawn before those from later ones.
        return addValues("serials", "serial", batch, serials);
    }
    int64_t addWriteIds(const std::string& batch,
                        const std::vector<std::string>& writeIds) override {
        // In order of value, so that each chunk of a large import touches few index pages (the
        // IDs are random: the order they are drawn in says nothing).
        std::vector<std::string> sorted = writeIds;
        // Sorts a copy, so the caller's list keeps its order.
        std::sort(sorted.begin(), sorted.end());
        return addValues("write_ids", "write ID", batch, sorted);
    }

    // Gives an allocation, or nullopt once the batch has run out of serials or of write IDs. With
    // 10 free serials and no write ID it returns nullopt at once, without waiting. A batch the
    // ledger does not hold is refused by allocateFree.
    std::optional<Allocation> allocate(const std::string& batch, const std::string& station,
                                       const std::string& port) override {
        for (int tries = 1;; ++tries) {
            std::optional<Allocation> allocation = allocateFree(batch, station, port);
            // The second test tells an empty pool from a busy one: it still sees values that
            // another station has locked but not yet reserved.
            if (allocation || !hasFreeValues(batch)) {
                return allocation;
            }
            if (tries == kBusyTries) {
                throw LedgerUnavailable("the free values of batch \"" + batch +
                                        "\" stay held by other stations");
            }
            // Sleeps without the mutex, which both helpers have released, so other threads of this
            // process can use the connection meanwhile.
            std::this_thread::sleep_for(kBusyPause);
        }
    }

    // Accepts a reserved unit only, so a second call for the same unit is refused.
    void markWritten(int64_t unitId) override {
        std::lock_guard<std::mutex> lock(mutex_);
        Transaction t(*db_, dialect_.begin);
        // The unit moves first: if it is refused, the exception rolls back before its values are
        // touched.
        moveUnit(unitId, "SET state = 'written'", "('reserved')", {});
        moveValues(unitId, "written", "('reserved')");
        t.commit();
    }

    // Also accepts a unit that is still reserved, so markWritten need not have come first. The
    // placeholders start at $2 because moveUnit puts the unit's id in front as $1.
    void markVerified(int64_t unitId, const SimInfo& sim) override {
        std::lock_guard<std::mutex> lock(mutex_);
        Transaction t(*db_, dialect_.begin);
        moveUnit(unitId, "SET state = 'verified', sim = $2, finished_ms = $3",
                 "('reserved', 'written')", {encodeSimFields(sim), std::to_string(nowMs())});
        moveValues(unitId, "verified", "('reserved', 'written')");
        t.commit();
    }

    void markFailed(int64_t unitId, const std::string& step, const std::string& message) override {
        std::lock_guard<std::mutex> lock(mutex_);
        Transaction t(*db_, dialect_.begin);
        moveUnit(unitId, "SET state = 'failed', failed_step = $2, message = $3, finished_ms = $4",
                 "('reserved', 'written')", {step, message, std::to_string(nowMs())});
        // The values become void, not failed, a state the value tables do not allow. As allocation
        // takes free values alone, a failed unit's serial and write ID are not drawn again.
        moveValues(unitId, "void", "('reserved', 'written')");
        t.commit();
    }

    // Several verified units can share a serial once it has been re-verified, and the lowest id
    // wins. If unit 7 drew the serial and unit 12 re-verified it, this gives unit 7 as long as
    // that is still verified.
    std::optional<UnitRecord> findVerified(const std::string& batch,
                                           const std::string& serial) override {
        std::lock_guard<std::mutex> lock(mutex_);
        const SqlRows rows = db_->query(
            std::string(kUnitColumns) +
                "WHERE b.name = $1 AND s.value = $2 AND u.state = 'verified' ORDER BY u.id LIMIT 1",
            {batch, serial});
        if (rows.empty()) {
            return std::nullopt;
        }
        return unitFromRow(rows[0]);
    }

    // Asks whether the serial was ever drawn, whatever became of it: reserve sets unit_id, and the
    // later moves to written, verified or void leave it in place.
    bool hasUnitWithSerial(const std::string& batch, const std::string& serial) override {
        std::lock_guard<std::mutex> lock(mutex_);
        return !db_->query(
                       "SELECT s.id FROM serials s JOIN batches b ON b.id = s.batch_id"
                       " WHERE s.value = $2 AND b.name = $1 AND s.unit_id IS NOT NULL",
                       {batch, serial})
                    .empty();
    }

    void checkBatch(const std::string& batch) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // Called for its exception alone: it throws LedgerRefused when the batch does not exist.
        batchIdOf(batch);
    }

    // Adds a second unit row for values that an earlier verified unit drew. Of the earlier record
    // only the id is used; the batch and the value keys are read again from the database, so a
    // stale record cannot bring in wrong ones.
    int64_t recordReverified(const UnitRecord& earlier, const std::string& station,
                             const std::string& port, const SimInfo& sim) override {
        std::lock_guard<std::mutex> lock(mutex_);
        Transaction t(*db_, dialect_.begin);
        const std::string earlierId = std::to_string(earlier.unitId);
        const SqlRows from = db_->query(
            "SELECT batch_id, serial_id, write_id_id FROM units WHERE id = $1 AND state = "
            "'verified'",
            {earlierId});
        if (from.empty()) {
            throw LedgerRefused("unit " + earlierId + " is not a verified unit");
        }
        const std::string now = std::to_string(nowMs());
        // reverified_of must be set: the two unique indexes skip rows that have it, and without it
        // the insert would clash with the earlier unit. $7 is used twice, so the unit starts and
        // finishes at the same moment. The serial and write ID keep pointing to the unit that drew
        // them.
        const SqlRows unit = db_->query(
            "INSERT INTO units (batch_id, serial_id, write_id_id, station, port, state, sim,"
            " started_ms, finished_ms, reverified_of)"
            " VALUES ($1, $2, $3, $4, $5, 'verified', $6, $7, $7, $8) RETURNING id",
            {from[0][0], from[0][1], from[0][2], station, port, encodeSimFields(sim), now,
             earlierId});
        t.commit();
        return std::stoll(unit.at(0).at(0));
    }

    void logEvent(const Event& event) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // A single statement, so it needs no explicit transaction. The batch comes from the unit
        // if there is one, otherwise from the batch name. For unit 0 the first lookup finds
        // nothing and NULLIF stores NULL, since 0 would break the reference to units. If the name
        // is unknown too, the event is kept without a batch, and events() does not list it.
        db_->query(
            "INSERT INTO events (batch_id, unit_id, station, port, step, ok, message, at_ms)"
            " VALUES (COALESCE((SELECT batch_id FROM units WHERE id = CAST($1 AS BIGINT)),"
            " (SELECT id FROM batches WHERE name = $2)), NULLIF(CAST($1 AS BIGINT), 0),"
            " $3, $4, $5, $6, $7, $8)",
            {std::to_string(event.unitId), event.batch, event.station, event.port, event.step,
             event.ok ? "1" : "0", event.message,
             std::to_string(event.atMs != 0 ? event.atMs : nowMs())});
    }

    // Gives the events in the order they were stored, which can differ from the order of their
    // times, as a caller may pass its own atMs. An unknown batch gives an empty list, not a
    // refusal.
    std::vector<Event> events(const std::string& batch) override {
        std::lock_guard<std::mutex> lock(mutex_);
        const SqlRows rows = db_->query(
            "SELECT COALESCE(e.unit_id, 0), e.station, e.port, e.step, e.ok, e.message, e.at_ms"
            " FROM events e JOIN batches b ON b.id = e.batch_id WHERE b.name = $1 ORDER BY e.id",
            {batch});
        std::vector<Event> events;
        for (const SqlRow& row : rows) {
            Event event;
            event.unitId = std::stoll(row[0]);
            event.station = row[1];
            event.port = row[2];
            event.step = row[3];
            event.ok = row[4] == "1";
            event.message = row[5];
            event.atMs = std::stoll(row[6]);
            event.batch = batch;
            events.push_back(event);
        }
        return events;
    }

    // Makes void the units that were left reserved or written, together with their values, for one
    // station or, if the station is empty, for the whole batch. It returns how many units it
    // changed, 0 if none were unfinished.
    int64_t recover(const std::string& batch, const std::string& station,
                    int64_t quietMs) override {
        std::lock_guard<std::mutex> lock(mutex_);
        Transaction t(*db_, dialect_.begin);
        const std::string batchId = batchIdOf(batch);
        const int64_t nowTime = nowMs();
        const std::string now = std::to_string(nowTime);
        // Shared by the check and by the update, so both look at the same units. $1 and $2 mean
        // the same in both; $3 is the cut-off time in the first and the finish time in the second.
        const char* const unfinished =
            " WHERE batch_id = $1 AND state IN ('reserved', 'written') AND ($2 = '' OR station = "
            "$2)";
        // The check applies when no station is named; a named station is recovered at once. A unit
        // counts as recent by its start or by its latest event: with the time at 1000000 and
        // quietMs 600000 the cut-off is 400000, so a unit started at 300000 with an event at
        // 450000 still stops the recovery.
        if (quietMs > 0 && station.empty()) {
            const SqlRows recent =
                db_->query(std::string("SELECT DISTINCT station FROM units u") + unfinished +
                               " AND (started_ms > $3 OR EXISTS (SELECT 1 FROM events e"
                               " WHERE e.unit_id = u.id AND e.at_ms > $3)) ORDER BY station",
                           {batchId, station, std::to_string(nowTime - quietMs)});
            if (!recent.empty()) {
                std::string names;
                for (const SqlRow& row : recent) {
                    names += (names.empty() ? "" : ", ") + row[0];
                }
                throw LedgerRefused("unfinished units of batch \"" + batch +
                                    "\" moved within the "
                                    "last " +
                                    std::to_string(quietMs / 60000) + " minutes (station " + names +
                                    "): a station may still run them; nothing made void");
            }
        }
        // The returned rows drive the loops below, so they touch just the units this call made
        // void, not ones that were void before.
        const SqlRows units =
            db_->query(std::string("UPDATE units SET state = 'void', finished_ms = $3,"
                                   " message = 'void: the station did not finish this unit'") +
                           unfinished + " RETURNING id, station, port",
                       {batchId, station, now});
        for (const auto& [table, key] :
             {std::pair{"serials", "serial_id"}, std::pair{"write_ids", "write_id_id"}}) {
            for (const SqlRow& unit : units) {
                // The test on unit_id leaves a value alone if it belongs to another unit, and the
                // test on state leaves verified values as they are.
                db_->query(std::string("UPDATE ") + table +
                               " SET state = 'void' WHERE id ="
                               " (SELECT " +
                               key +
                               " FROM units WHERE id = $1) AND unit_id = $1"
                               " AND state IN ('reserved', 'written')",
                           {unit[0]});
            }
        }
        for (const SqlRow& unit : units) {
            // The event carries its unit's id, so a report does not list it among the refusals,
            // which are failed events without a unit.
            db_->query(
                "INSERT INTO events (batch_id, unit_id, station, port, step, ok, message,"
                " at_ms) VALUES ($1, $2, $3, $4, 'recover', 0, $5, $6)",
                {batchId, unit[0], unit[1], unit[2], "the unit and its values were made void",
                 now});
        }
        t.commit();
        return static_cast<int64_t>(units.size());
    }

    // Runs its queries inside one transaction, begun with the dialect's beginRead, so that the
    // counts and the lists are read together. An unknown batch is refused.
    BatchReport report(const std::string& batch) override {
        std::lock_guard<std::mutex> lock(mutex_);
        Transaction t(*db_, dialect_.beginRead);
        BatchReport report;
        report.batch = batch;
        const std::string batchId = batchIdOf(batch);
        // The order of these pointers must be the one countStates uses: free, reserved, written,
        // verified, void. A swapped pair would compile and report wrong numbers.
        countStates("serials", batchId,
                    {&report.serialsFree, &report.serialsReserved, &report.serialsWritten,
                     &report.serialsVerified, &report.serialsVoid});
        countStates("write_ids", batchId,
                    {&report.writeIdsFree, &report.writeIdsReserved, &report.writeIdsWritten,
                     &report.writeIdsVerified, &report.writeIdsVoid});
        for (const SqlRow& row : db_->query(
                 std::string(kUnitColumns) + "WHERE u.batch_id = $1 ORDER BY u.id", {batchId})) {
            report.units.push_back(unitFromRow(row));
        }
        // The most frequent failing step comes first, and steps with equal counts are sorted by
        // name, so that the order does not vary between reports.
        for (const SqlRow& row : db_->query(
                 "SELECT failed_step, count(*) FROM units WHERE batch_id = $1 AND state = 'failed'"
                 " GROUP BY failed_step ORDER BY count(*) DESC, failed_step",
                 {batchId})) {
            report.failuresByStep.emplace_back(row[0], std::stoll(row[1]));
        }
        // Refusals are the failed events that logEvent stored without a unit, such as those of a
        // station that got no allocation.
        for (const SqlRow& row :
             db_->query("SELECT station, port, step, message, at_ms FROM events"
                        " WHERE batch_id = $1 AND unit_id IS NULL AND ok = 0 ORDER BY id",
                        {batchId})) {
            Event refusal;
            refusal.station = row[0];
            refusal.port = row[1];
            refusal.step = row[2];
            refusal.message = row[3];
            refusal.atMs = std::stoll(row[4]);
            refusal.batch = batch;
            report.refusals.push_back(refusal);
        }
        t.commit();
        return report;
    }

    // Makes void every other verified unit that holds the given serial or the given write ID, in
    // whatever batch. If the serial belongs to unit 5 and the write ID to unit 6, both are made
    // void and both ids are returned. An empty result means nothing was superseded.
    std::vector<int64_t> markSuperseded(const std::string& serial, const std::string& writeId,
                                        int64_t byUnit) override {
        std::lock_guard<std::mutex> lock(mutex_);
        Transaction t(*db_, dialect_.begin);
        const std::string by = std::to_string(byUnit);
        const SqlRows units = db_->query(
            "UPDATE units SET state = 'void', message = $3 WHERE state = 'verified' AND id <> $4"
            " AND (serial_id IN (SELECT id FROM serials WHERE value = $1)"
            " OR write_id_id IN (SELECT id FROM write_ids WHERE value = $2))"
            " RETURNING id, serial_id, write_id_id",
            {serial, writeId, "superseded by unit " + by, by});
        std::vector<int64_t> ids;
        for (const SqlRow& unit : units) {
            ids.push_back(std::stoll(unit[0]));
            // Both values of the unit go, including the one that did not match. Two units that
            // share a value send the same update twice, and the second finds nothing left to
            // change.
            db_->query("UPDATE serials SET state = 'void' WHERE id = $1 AND state = 'verified'",
                       {unit[1]});
            db_->query("UPDATE write_ids SET state = 'void' WHERE id = $1 AND state = 'verified'",
                       {unit[2]});
        }
        t.commit();
        return ids;
    }

    // The scarcer kind sets the limit, since a unit needs one of each: 120 free serials and 80
    // free write IDs leave 80 units. An unknown batch gives 0 here, whereas allocate refuses it.
    int64_t poolLeft(const std::string& batch) override {
        std::lock_guard<std::mutex> lock(mutex_);
        const SqlRows rows = freeCounts(batch);
        return rows.empty() ? 0 : std::min(std::stoll(rows[0][0]), std::stoll(rows[0][1]));
    }

    // Lists a batch from the moment its first import claims it, so one whose values are not yet
    // published can appear.
    std::vector<BatchInfo> batches() override {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<BatchInfo> found;
        for (const SqlRow& row :
             db_->query("SELECT name, created_ms FROM batches ORDER BY id", {})) {
            found.push_back({row[0], std::stoll(row[1])});
        }
        return found;
    }

  private:
    // A free serial and write ID that no other station holds, or none.
    std::optional<Allocation> allocateFree(const std::string& batch, const std::string& station,
                                           const std::string& port) {
        std::lock_guard<std::mutex> lock(mutex_);
        Transaction t(*db_, dialect_.begin);
        const std::string batchId = batchIdOf(batch);
        // The dialect's lockRows text ends both queries, so that stations drawing at the same time
        // do not end up with the same row.
        const SqlRows serial = db_->query(freeValueSql("serials"), {batchId});
        const SqlRows writeId = db_->query(freeValueSql("write_ids"), {batchId});
        if (serial.empty() || writeId.empty()) {
            // Returning without a commit rolls back, which also lets go of the one value that may
            // have been found.
            return std::nullopt;
        }
        // The unit goes in before the values are reserved, because their rows store its id.
        const SqlRows unit = db_->query(
            "INSERT INTO units (batch_id, serial_id, write_id_id, station, port, state, started_ms)"
            " VALUES ($1, $2, $3, $4, $5, 'reserved', $6) RETURNING id",
            {batchId, serial[0][0], writeId[0][0], station, port, std::to_string(nowMs())});
        const std::string unitId = unit.at(0).at(0);
        reserve("serials", serial[0][0], unitId);
        reserve("write_ids", writeId[0][0], unitId);
        t.commit();
        // Filled in after the commit, so the caller never receives values whose reservation could
        // still be rolled back.
        Allocation allocation;
        allocation.unitId = std::stoll(unitId);
        allocation.serial = serial[0][1];
        allocation.writeId = writeId[0][1];
        return allocation;
    }

    bool hasSchemaTable() {
        // The count arrives as text, hence the comparison with "0" and not with a number.
        return db_->query(dialect_.tableCount, {"schema_version"}).at(0).at(0) != "0";
    }

    long long schemaVersion() {
        const SqlRows rows = db_->query("SELECT max(version) FROM schema_version", {});
        const std::string found = rows.empty() ? "" : rows[0][0];
        // max() over an empty table still gives one row, without a version in it, so testing for
        // missing rows alone would not be enough.
        if (found.empty()) {
            throw LedgerUnavailable("the ledger's schema version row is missing");
        }
        return std::stoll(found);
    }

    // Demands an exact match in both directions: the statements of this class rely on the columns
    // of one version.
    void requireCurrentVersion() {
        const long long version = schemaVersion();
        if (version > kSchemaVersion) {
            throw LedgerUnavailable("the ledger's schema version is " + std::to_string(version) +
                                    ", newer than this program's " +
                                    std::to_string(kSchemaVersion));
        }
        if (version < kSchemaVersion) {
            throw LedgerUnavailable("the ledger's schema version is " + std::to_string(version) +
                                    ", older than this program's " +
                                    std::to_string(kSchemaVersion) +
                                    " (factoryhost ledger init upgrades it; stop the stations "
                                    "first)");
        }
    }

    // A database that holds tables but no ledger belongs to something else: init leaves it.
    void requireNoForeignTables() {
        // Comes after the search for schema_version, so any table found here belongs to something
        // other than a ledger.
        if (db_->query(dialect_.anyTable, {}).at(0).at(0) != "0") {
            throw LedgerUnavailable(
                "the database holds tables of something else, not a ledger: init adds none");
        }
    }

    // The id stays text because it goes straight back in as a query parameter. Needs the mutex
    // held; inside a transaction the refusal also rolls back what the caller has done so far.
    std::string batchIdOf(const std::string& batch) {
        const SqlRows rows = db_->query("SELECT id FROM batches WHERE name = $1", {batch});
        if (rows.empty()) {
            throw LedgerRefused("the ledger holds no batch \"" + batch + "\"");
        }
        return rows[0][0];
    }

    // Staged in short transactions above the batch's published mark, then published in one
    // step that moves the mark: stations keep drawing meanwhile, and see all or nothing.
    int64_t addValues(const char* table, const char* what, const std::string& batch,
                      const std::vector<std::string>& values) {
        // The table's name is also the start of its mark's column: serials gives serials_upto. A
        // new value table would need a column named the same way.
        const std::string upto = std::string(table) + "_upto";
        bool created = false;
        int64_t claim = 0;
        // Must run before the mutex is taken here, since it locks the mutex itself. It stays
        // outside the try block, so an import that is refused its claim does not clean up after
        // the one that holds it.
        const std::string batchId = claimImport(batch, created, claim);
        int64_t maxId = 0;
        try {
            // Inside the try block, so a refused list still gives up the claim and removes a batch
            // created for it.
            refuseRepeats(table, what, values);
            for (size_t first = 0; first < values.size(); first += kImportChunk) {
                if (first != 0) {
                    // Lets the stations waiting for the write lock in before the next chunk.
                    std::this_thread::sleep_for(kImportPause);
                }
                std::lock_guard<std::mutex> lock(mutex_);
                Transaction t(*db_, dialect_.begin);
                // Renewed in the same transaction as the chunk: if the claim is no longer this
                // import's, the exception rolls back and none of the chunk's values are stored.
                const int64_t renewed = renewClaim(batchId, claim);
                const size_t end = std::min(values.size(), first + kImportChunk);
                // Splits the chunk into statements of up to kRowsPerInsert values. With 1200
                // values left in a chunk, the blocks hold 500, 500 and 200.
                for (size_t block = first; block < end; block += kRowsPerInsert) {
                    maxId = std::max(maxId, insertValues(table, what, batchId, values, block,
                                                         std::min(end, block + kRowsPerInsert)));
                }
                t.commit();
                // Taken over after the commit, because a rollback leaves the old time in the row,
                // and the later updates find the row by the time it really holds.
                claim = renewed;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            Transaction t(*db_, dialect_.begin);
            std::vector<std::string> params = {batchId, std::to_string(claim)};
            std::string set = "import_ms = 0";
            // maxId stays 0 for an empty list. The mark must then keep its place, as setting it to
            // 0 would hide the values already published. An empty list still creates the batch and
            // returns 0.
            if (maxId != 0) {
                set += ", " + upto + " = $3";
                params.push_back(std::to_string(maxId));
            }
            // One update moves the mark and ends the claim, and its test on import_ms makes it
            // take effect only while the claim is still the one this import last stored.
            if (db_->query("UPDATE batches SET " + set +
                               " WHERE id = $1 AND import_ms = $2 RETURNING id",
                           params)
                    .empty()) {
                throw LedgerUnavailable("the import into batch \"" + batch +
                                        "\" paused so long that another import took it over");
            }
            t.commit();
        } catch (...) {
            try {
                // The removal comes before the claim is cleared. claimImport looks for leftovers
                // only where it finds an old claim, so values left behind a cleared one would
                // stay, and the next import's higher mark would publish them.
                removeUnpublished(batchId);
                std::lock_guard<std::mutex> lock(mutex_);
                Transaction t(*db_, dialect_.begin);
                db_->query("UPDATE batches SET import_ms = 0 WHERE id = $1 AND import_ms = $2",
                           {batchId, std::to_string(claim)});
                // Removes the batch only if this call created it and it holds no values, so a
                // failed first import leaves no empty batch behind.
                if (created) {
                    db_->query(
                        "DELETE FROM batches WHERE id = $1 AND NOT EXISTS (SELECT 1 FROM"
                        " serials WHERE batch_id = $1) AND NOT EXISTS (SELECT 1 FROM"
                        " write_ids WHERE batch_id = $1)",
                        {batchId});
                }
                t.commit();
            } catch (const LedgerUnavailable&) {
                // Left for the next import of the batch, which removes it.
            }
            // Passes on the error that stopped the import, not one from the clean-up.
            throw;
        }
        return static_cast<int64_t>(values.size());
    }

    // A value twice in one list is refused before anything is stored.
    static void refuseRepeats(const char* table, const char* what,
                              const std::vector<std::string>& values) {
        // Covers the whole list, since two equal values can lie in different chunks. insertValues
        // depends on this check, as it cannot tell a value repeated within one statement from one
        // that was stored.
        std::unordered_set<std::string> seen;
        seen.reserve(values.size());
        for (const std::string& value : values) {
            if (!seen.insert(value).second) {
                throw LedgerRefused(
                    std::string(what) + " " + shownValue(table, value) + " is in the list twice",
                    value);
            }
        }
    }

    // Inserts values [begin, end) in one statement; returns the highest id given. Refused when
    // one of them is in the ledger already.
    int64_t insertValues(const char* table, const char* what, const std::string& batchId,
                         const std::vector<std::string>& values, size_t begin, size_t end) {
        std::string sql = std::string("INSERT INTO ") + table + " (batch_id, value, state) VALUES ";
        std::vector<std::string> params = {batchId};
        // $1 is the batch in every row and the values start at $2, so three values give ($1, $2,
        // 'free'), ($1, $3, 'free'), ($1, $4, 'free'). A full block of 500 values uses 501
        // parameters.
        for (size_t i = begin; i < end; ++i) {
            params.push_back(values[i]);
            sql +=
                (i == begin ? "($1, $" : ", ($1, $") + std::to_string(params.size()) + ", 'free')";
        }
        const SqlRows rows =
            db_->query(sql + " ON CONFLICT (value) DO NOTHING RETURNING id, value", params);
        // With DO NOTHING the statement returns just the rows it added, so a shortfall means a
        // clash. The first value in list order that was not added is the one named. Values are
        // unique across the ledger, so one held by another batch is refused too.
        if (rows.size() != end - begin) {
            std::unordered_set<std::string> added;
            for (const SqlRow& row : rows) {
                added.insert(row[1]);
            }
            for (size_t i = begin; i < end; ++i) {
                if (added.count(values[i]) == 0) {
                    throw LedgerRefused(std::string(what) + " " + shownValue(table, values[i]) +
                                            " is already in the ledger",
                                        values[i]);
                }
            }
        }
        int64_t maxId = 0;
        for (const SqlRow& row : rows) {
            // Takes the highest id instead of the last row's, because the order of returned rows
            // is not guaranteed.
            maxId = std::max(maxId, static_cast<int64_t>(std::stoll(row[0])));
        }
        return maxId;
    }

    // The batch (created on first use), claimed for one import; what an import that died left
    // is removed first.
    std::string claimImport(const std::string& batch, bool& created, int64_t& claim) {
        std::string batchId;
        bool leftovers = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            Transaction t(*db_, dialect_.begin);
            claim = nowMs();
            // The insert returns no row when the name exists, which is how created becomes false.
            // The claim's time also serves as the creation time of a new batch.
            created = !db_->query(
                              "INSERT INTO batches (name, created_ms) VALUES ($1, $2)"
                              " ON CONFLICT (name) DO NOTHING RETURNING id",
                              {batch, std::to_string(claim)})
                           .empty();
            const SqlRows rows =
                db_->query("SELECT id, import_ms FROM batches WHERE name = $1", {batch});
            batchId = rows.at(0).at(0);
            const int64_t held = std::stoll(rows[0][1]);
            // A claim taken at 100000 still blocks an import at 150000, as 50000 is below the
            // limit of 60000. At 160000 it no longer does, and the new import takes over.
            if (held != 0 && claim - held < kImportClaimMs) {
                throw LedgerRefused("another import into batch \"" + batch +
                                    "\" runs (or stopped less than a minute ago)");
            }
            // A finished import sets import_ms back to 0, so any other value found here comes from
            // one that did not end properly.
            leftovers = held != 0;
            claim = std::max(claim, held + 1);
            db_->query("UPDATE batches SET import_ms = $2 WHERE id = $1",
                       {batchId, std::to_string(claim)});
            t.commit();
        }
        // Runs after the block above has ended, because removeUnpublished locks the same mutex,
        // which is not recursive. The new claim is committed by then and keeps other imports out
        // during the removal.
        if (leftovers) {
            removeUnpublished(batchId);
        }
        return batchId;
    }

    // The claim's new time, valid once the transaction commits.
    int64_t renewClaim(const std::string& batchId, int64_t claim) {
        // The time must change with each renewal, even if the clock stands still or goes back:
        // with a claim of 1000 and a clock at 1000 the new claim is 1001.
        const int64_t renewed = std::max(nowMs(), claim + 1);
        // Matches the old claim as well as the batch, so finding no row means that someone else
        // has changed the claim since.
        if (db_->query("UPDATE batches SET import_ms = $3 WHERE id = $1 AND import_ms = $2"
                       " RETURNING id",
                       {batchId, std::to_string(claim), std::to_string(renewed)})
                .empty()) {
            throw LedgerUnavailable("another import took this one's batch over");
        }
        return renewed;
    }

    // The values of the batch above its published marks, a chunk a transaction.
    void removeUnpublished(const std::string& batchId) {
        for (const char* table : {"serials", "write_ids"}) {
            // The limit sits in an inner SELECT because a plain DELETE takes none in PostgreSQL.
            // Published values lie at or below the mark and are not matched, whatever their state.
            const std::string remove =
                std::string("DELETE FROM ") + table + " WHERE id IN (SELECT id FROM " + table +
                " WHERE batch_id = $1 AND state = 'free' AND id > (SELECT " + table +
                "_upto FROM batches WHERE id = $1) ORDER BY id LIMIT " +
                std::to_string(kImportChunk) + ") RETURNING id";
            for (;;) {
                // Lock and transaction last for one pass, so that other calls get their turn
                // between passes. The loop ends with a pass that finds nothing to remove.
                std::lock_guard<std::mutex> lock(mutex_);
                Transaction t(*db_, dialect_.begin);
                const size_t removed = db_->query(remove, {batchId}).size();
                t.commit();
                if (removed == 0) {
                    break;
                }
            }
        }
    }

    // Both a serial and a write ID of the batch are free, held by a station or not.
    // The batch's published free serials and free write IDs; no row for a batch the ledger does
    // not hold.
    SqlRows freeCounts(const std::string& batch) {
        // Needs the mutex held by the caller. The counts ignore locks, so a value that a station
        // is just drawing still counts as free until that station commits.
        return db_->query(
            "SELECT (SELECT count(*) FROM serials s WHERE s.batch_id = b.id AND s.state = 'free'"
            " AND s.id <= b.serials_upto), (SELECT count(*) FROM write_ids w WHERE w.batch_id ="
            " b.id AND w.state = 'free' AND w.id <= b.write_ids_upto) FROM batches b WHERE b.name"
            " = $1",
            {batch});
    }

    bool hasFreeValues(const std::string& batch) {
        std::lock_guard<std::mutex> lock(mutex_);
        // EXISTS can stop at the first match, which makes this cheaper than freeCounts for a test
        // that allocate may repeat many times. No lockRows here: locked values are meant to be
        // seen. An unknown batch gives false.
        const SqlRows rows = db_->query(
            "SELECT CASE WHEN EXISTS (SELECT 1 FROM serials s WHERE s.batch_id = b.id AND"
            " s.state = 'free' AND s.id <= b.serials_upto) AND EXISTS (SELECT 1 FROM write_ids w"
            " WHERE w.batch_id = b.id AND w.state = 'free' AND w.id <= b.write_ids_upto)"
            " THEN 1 ELSE 0 END FROM batches b WHERE b.name = $1",
            {batch});
        return !rows.empty() && rows[0][0] == "1";
    }

    std::string freeValueSql(const char* table) const {
        // The mark keeps values of a running import out of reach until they are published, and the
        // lowest id goes first. The table name is pasted into the text, so it must be one of the
        // fixed names used in this class.
        return std::string("SELECT id, value FROM ") + table +
               " WHERE batch_id = $1 AND state = 'free' AND id <= (SELECT " + table +
               "_upto FROM batches WHERE id = $1) ORDER BY id LIMIT 1" + dialect_.lockRows;
    }

    void reserve(const char* table, const std::string& valueId, const std::string& unitId) {
        // Tests the state again while changing it. If the value is no longer free, the exception
        // also rolls back the unit row that allocateFree has just added.
        const SqlRows rows = db_->query(std::string("UPDATE ") + table +
                                            " SET state = 'reserved', unit_id = $1"
                                            " WHERE id = $2 AND state = 'free' RETURNING id",
                                        {unitId, valueId});
        if (rows.size() != 1) {
            throw LedgerUnavailable(std::string("a value of ") + table +
                                    " changed during its allocation");
        }
    }

    // Moves the unit on from one of the states in `from`; refused when it is in none of them.
    void moveUnit(int64_t unitId, const std::string& set, const char* from,
                  std::vector<std::string> params) {
        // Puts the id in front, so it is $1 and the caller's own parameters are $2 onwards in
        // `set`. `from` is a bracketed SQL list that goes into the text as it stands.
        params.insert(params.begin(), std::to_string(unitId));
        const SqlRows rows = db_->query(
            "UPDATE units " + set + " WHERE id = $1 AND state IN " + from + " RETURNING id",
            params);
        if (rows.empty()) {
            throw LedgerRefused("unit " + std::to_string(unitId) +
                                " cannot move on: it has ended, or recover made it void");
        }
    }

    // The unit's own two values, reached through the keys its row holds.
    void moveValues(int64_t unitId, const char* to, const char* from) {
        for (const auto& [table, key] :
             {std::pair{"serials", "serial_id"}, std::pair{"write_ids", "write_id_id"}}) {
            // A re-verified unit points to values whose unit_id names the earlier unit, so the
            // test on unit_id keeps this from changing them. How many rows changed is not checked.
            db_->query(std::string("UPDATE ") + table + " SET state = '" + to +
                           "' WHERE id = (SELECT " + key +
                           " FROM units WHERE id = $1) AND unit_id = $1 AND state IN " + from,
                       {std::to_string(unitId)});
        }
    }

    // Counts in the order free, reserved, written, verified, void.
    void countStates(const char* table, const std::string& batchId,
                     const std::vector<int64_t*>& counts) {
        // Must be in the same order as the caller's pointers, of which there may be no more than
        // five, because both are read with one index. A state without rows gives no result row,
        // and its counter keeps the value it came with.
        const ValueState states[] = {ValueState::Free, ValueState::Reserved, ValueState::Written,
                                     ValueState::Verified, ValueState::Void};
        for (const SqlRow& row : db_->query(std::string("SELECT state, count(*) FROM ") + table +
                                                " WHERE batch_id = $1 AND id <= (SELECT " + table +
                                                "_upto FROM batches WHERE id = $1)"
                                                " GROUP BY state",
                                            {batchId})) {
            for (size_t i = 0; i < counts.size(); ++i) {
                if (row[0] == toText(states[i])) {
                    *counts[i] = std::stoll(row[1]);
                }
            }
        }
    }

    // One transaction at a time on the connection; never held across a pause.
    std::mutex mutex_;
    // Declared before dialect_, because members are initialised in this order and dialect_ is
    // taken from the connection.
    std::unique_ptr<SqlConnection> db_;
    const SqlDialect& dialect_;
};

}  // namespace

// Takes over the connection, which must not be null, as the constructor asks it for its dialect at
// once. It does not look at the schema; that is left to init or checkSchema.
std::unique_ptr<Ledger> makeSqlLedger(std::unique_ptr<SqlConnection> connection) {
    return std::make_unique<SqlLedger>(std::move(connection));
}

}  // namespace factory::ledger
