#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace factory::ledger {

// The schema version this program creates and understands.
constexpr int kSchemaVersion = 2;

// Raised when the ledger cannot be reached, has no schema, or has a newer one.
class LedgerUnavailable : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};
// Raised for input the ledger refuses (a duplicate value, an unknown batch); nothing was stored.
class LedgerRefused : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
    LedgerRefused(const std::string& message, std::string value)
        : std::runtime_error(message), value_(std::move(value)) {}
    // The value refused (a duplicate serial or write ID), or empty.
    const std::string& value() const { return value_; }

  private:
    std::string value_;
};

// A value's life: free -> reserved -> written -> verified; void once it may have reached a
// reader that was not verified. A reserved value is never handed out again.
enum class ValueState { Free, Reserved, Written, Verified, Void };
// A unit's life: one reader on one port, from its reservation to its end.
enum class UnitState { Reserved, Written, Verified, Failed, Void };

const char* toText(ValueState state);
const char* toText(UnitState state);

// What one allocation hands to one reader.
struct Allocation {
    int64_t unitId = 0;
    std::string serial;   // the serial number text
    std::string writeId;  // 16 hex digits, upper case
};

// The SIM information fields recorded for a unit.
struct SimInfo {
    std::vector<std::string> fields;
};

struct UnitRecord {
    int64_t unitId = 0;
    std::string batch;
    std::string serial;
    std::string writeId;
    std::string station;
    std::string port;
    UnitState state = UnitState::Reserved;
    std::string failedStep;  // empty unless Failed
    std::string message;     // the last step's message
    SimInfo sim;
    int64_t startedMs = 0;     // Unix time in milliseconds
    int64_t finishedMs = 0;    // 0 while running
    int64_t reverifiedOf = 0;  // the earlier unit whose values the reader already held, or 0
};

struct Event {
    int64_t unitId = 0;  // 0: not tied to a unit
    std::string station;
    std::string port;
    std::string step;
    bool ok = false;
    std::string message;
    int64_t atMs = 0;
    std::string batch;  // for an event not tied to a unit; a unit's event takes its unit's batch
};

struct BatchReport {
    std::string batch;
    int64_t serialsFree = 0, serialsReserved = 0, serialsVerified = 0, serialsVoid = 0;
    int64_t writeIdsFree = 0, writeIdsReserved = 0, writeIdsVerified = 0, writeIdsVoid = 0;
    int64_t serialsWritten = 0, writeIdsWritten = 0;
    std::vector<UnitRecord> units;  // in order of reservation
    std::vector<std::pair<std::string, int64_t>> failuresByStep;
    // Readers refused before anything was drawn for them (failed events tied to no unit).
    std::vector<Event> refusals;
};

struct BatchInfo {
    std::string name;
    int64_t createdMs = 0;
};

// Whether the location names a PostgreSQL server (postgresql:// or postgres://, in any case).
bool isPostgresUrl(const std::string& location);
// The location as it may be shown: a URL's password (in its user part or a password=
// parameter) given as "***".
std::string displayName(const std::string& location);
// The text with the location's password, as written and as decoded, replaced by "***".
std::string withoutPassword(const std::string& text, const std::string& location);

// A write ID as messages name it: a short fingerprint ("#" and 8 hex digits of a hash), never
// the ID itself.
std::string writeIdFingerprint(const std::string& writeId);

// One interface, two backends: a file path opens SQLite, a postgresql:// (or postgres://) URL
// opens PostgreSQL. Every method is one transaction; a method that throws stored nothing.
// Threads may share one ledger: each holds it for one statement or transaction at a time, never
// across a pause (an allocation that waits for values other stations hold lets others in).
class Ledger {
  public:
    virtual ~Ledger() = default;

    // Whether open may create a SQLite file that is not there yet (init does; the other
    // commands and the station must not leave an empty ledger behind a mistyped path).
    enum class Access { Existing, CreateFile };

    // Throws LedgerUnavailable when the location cannot be opened or reached.
    static std::unique_ptr<Ledger> open(const std::string& location,
                                        Access access = Access::Existing);

    // Creates the schema at kSchemaVersion (nothing to do when it is there already); throws
    // LedgerUnavailable for a newer version.
    virtual void init() = 0;
    // Throws LedgerUnavailable unless the schema is there at kSchemaVersion.
    virtual void checkSchema() = 0;

    // Adds the values to the batch (created on first use); all or nothing. Throws LedgerRefused
    // naming the first value that is already in the ledger (any batch). Returns the count added.
    virtual int64_t addSerials(const std::string& batch,
                               const std::vector<std::string>& serials) = 0;
    virtual int64_t addWriteIds(const std::string& batch,
                                const std::vector<std::string>& writeIds) = 0;

    // Draws one free serial and one free write ID of the batch and reserves both for a new unit
    // of station/port, in one transaction. Empty when the batch has no free serial or write ID
    // (then nothing is reserved); free values other stations hold while they draw are waited
    // for. Throws LedgerRefused for a batch the ledger does not hold.
    virtual std::optional<Allocation> allocate(const std::string& batch, const std::string& station,
                                               const std::string& port) = 0;
    // The mark methods throw LedgerRefused when the unit is not in a state they can follow
    // (e.g. recover made it void meanwhile); nothing changes then.
    // The unit's values reached the reader (set commands answered 0).
    virtual void markWritten(int64_t unitId) = 0;
    // Both values were read back equal: unit and values verified.
    virtual void markVerified(int64_t unitId, const SimInfo& sim) = 0;
    // The unit failed at step: the unit is Failed and its values Void (they may have reached
    // the reader).
    virtual void markFailed(int64_t unitId, const std::string& step,
                            const std::string& message) = 0;

    // The verified unit of the batch that holds this serial, if any.
    virtual std::optional<UnitRecord> findVerified(const std::string& batch,
                                                   const std::string& serial) = 0;
    // Whether a unit of the batch drew this serial (whatever became of it): a reader holding it
    // holds a value of this batch, not a foreign one.
    virtual bool hasUnitWithSerial(const std::string& batch, const std::string& serial) = 0;
    // Throws LedgerRefused for a batch the ledger does not hold.
    virtual void checkBatch(const std::string& batch) = 0;
    // Records a unit for a reader that already held the verified values of an earlier unit.
    virtual int64_t recordReverified(const UnitRecord& earlier, const std::string& station,
                                     const std::string& port, const SimInfo& sim) = 0;

    virtual void logEvent(const Event& event) = 0;
    virtual std::vector<Event> events(const std::string& batch) = 0;

    // Marks every unit of the batch still Reserved or Written (of that station only, unless
    // station is empty), and its values, Void (a station that died). With no station named,
    // refused with nothing changed when one of them was started or logged an event within the
    // last quietMs (a station that may still run it; 0: no such check). Returns the number of
    // units made void.
    virtual int64_t recover(const std::string& batch, const std::string& station,
                            int64_t quietMs) = 0;

    // Throws LedgerRefused for a batch the ledger does not hold.
    virtual BatchReport report(const std::string& batch) = 0;

    // A reader that held this serial or write ID now holds the values of unit byUnit: every
    // verified unit (any batch) that holds either is superseded; it and its values go void, its
    // message naming byUnit. Returns the ids of the units superseded.
    virtual std::vector<int64_t> markSuperseded(const std::string& serial,
                                                const std::string& writeId, int64_t byUnit) = 0;
    // How many readers the batch's pool still serves: the fewer of its free serials and free
    // write IDs (0 for a batch the ledger does not hold).
    virtual int64_t poolLeft(const std::string& batch) = 0;
    // Every batch, in order of creation.
    virtual std::vector<BatchInfo> batches() = 0;
};

}  // namespace factory::ledger
