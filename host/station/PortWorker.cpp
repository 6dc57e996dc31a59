#include "PortWorker.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <vector>

#include "HexText.h"

namespace factory::station {
namespace {

using ledger::Allocation;
using ledger::Ledger;
using ledger::SimInfo;
using ledger::UnitRecord;

// The connection type whose protocol version the station asks for, and the connection request
// values that open and close the factory connection.
constexpr uint8_t kFactoryConnectionType = 1;
constexpr uint32_t kConnectValue = 1;
constexpr uint32_t kDisconnectValue = 0;
// A one-request command that fails answers this result (a blank key partition for the serial).
constexpr int32_t kNothingStored = -1;

// SIM information slots: start of each of the three fields in the 53 bytes.
constexpr size_t kSimSlotStarts[] = {0, 16, 32, kSimInfoSize};

int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The serial text as the device stores it: NUL-padded to its 32-byte field.
std::vector<uint8_t> serialField(const std::string& serial) {
    std::vector<uint8_t> field(kSerialSize, 0);
    std::copy(serial.begin(), serial.end(), field.begin());
    return field;
}

// The serial a reader holds: the bytes before the first NUL; empty when it holds none.
std::string serialText(const std::vector<uint8_t>& field) {
    const auto end = std::find(field.begin(), field.end(), uint8_t{0});
    return std::string(field.begin(), end);
}

class PortWorker {
  public:
    PortWorker(StationRun& run, const PortSpec& port, size_t line, Transport& transport)
        : run_(run),
          index_(line),
          port_(port.name),
          batch_(run.options.batch),
          client_(transport),
          transport_(transport) {}

    bool provision(const std::string& inUse) {
        try {
            if (!inUse.empty()) {
                begin(kVersion);
                return fail("port in use: " + inUse);
            }
            return version() && connect() && unlock() && serial() && writeId() && sim() &&
                   disconnect() && record();
        } catch (const std::exception& error) {
            return fail(std::string("ledger: ") + error.what());
        }
    }

    const std::string& serialNumber() const { return serial_; }

  private:
    void begin(Step step) {
        step_ = step;
        run_.progress.started(index_, step + 1, stepName(step));
    }

    void log(bool ok, const std::string& message) {
        ledger::Event event;
        event.unitId = unitId_;
        event.batch = batch_;
        event.station = run_.options.station;
        event.port = port_;
        event.step = stepName(step_);
        event.ok = ok;
        event.message = message;
        event.atMs = nowMs();
        run_.ledger.with([&](Ledger& l) { l.logEvent(event); });
    }

    bool pass(const std::string& message) {
        log(true, message);
        run_.progress.finished(index_, step_ + 1, stepName(step_), true, message);
        return true;
    }

    // The reader fails at the current step. Values drawn for it may have reached it: they go
    // void with the unit. Values it kept from an earlier unit stay that unit's.
    bool fail(const std::string& message) {
        run_.progress.finished(index_, step_ + 1, stepName(step_), false, message);
        try {
            log(false, message);
            if (allocated_) {
                run_.ledger.with(
                    [&](Ledger& l) { l.markFailed(unitId_, stepName(step_), message); });
            }
        } catch (const std::exception& error) {
            run_.progress.finished(index_, step_ + 1, stepName(step_), false,
                                   std::string("not recorded in the ledger: ") + error.what());
        }
        return false;
    }

    bool failReply(const std::string& what, const Reply& reply) {
        return fail(what + ": " + describeReply(reply, transport_.error()));
    }

    bool version() {
        begin(kVersion);
        Reply reply = client_.version(kFactoryConnectionType);
        if (reply.kind != Reply::Payload) {
            return failReply("protocol version", reply);
        }
        return pass("protocol " + printableText(reply.payload));
    }

    bool connect() {
        begin(kConnect);
        Reply reply = client_.connect(kConnectValue);
        if (!reply.ok()) {
            return failReply("connect", reply);
        }
        return pass("connected");
    }

    bool unlock() {
        begin(kUnlock);
        Reply reply = client_.unlock(run_.passcode);
        if (reply.kind == Reply::Result && reply.result == kResultFailure) {
            return fail("the device refused the passcode");
        }
        if (!reply.ok()) {
            return failReply("unlock", reply);
        }
        return pass("unlocked");
    }

    // Whether the ledger has any unit of the batch with this serial (one that failed or went
    // void: the reader holds a dead value of the batch, not a foreign one).
    bool serialOfBatch(const std::string& serial) {
        return run_.ledger.with([&](Ledger& l) { return l.hasUnitWithSerial(batch_, serial); });
    }

    // What the reader answers for its serial and write ID, read again once when the serial
    // cannot be read (a key partition that did not mount once reads as nothing stored).
    bool readHeld() {
        for (int read = 0; read < 2; ++read) {
            Reply serial = client_.getSerial();
            if (serial.kind != Reply::Payload &&
                (serial.kind != Reply::Result || serial.result != kNothingStored)) {
                return failReply("reading the serial", serial);
            }
            Reply id = client_.getWriteId();
            if (id.kind != Reply::Payload &&
                (id.kind != Reply::Result || id.result != kNothingStored)) {
                return failReply("reading the write ID", id);
            }
            heldSerial_ = serial.kind == Reply::Payload ? serialText(serial.payload) : "";
            heldSerialShown_ = serial.kind == Reply::Payload ? printableText(serial.payload) : "";
            heldWriteId_ = id.kind == Reply::Payload
                               ? toHex(std::vector<uint8_t>(id.payload.begin(),
                                                            id.payload.begin() + kWriteIdSize))
                               : "";
            if (!heldSerial_.empty()) {
                break;
            }
        }
        return true;
    }

    // What the reader held, for the event of its overwrite.
    std::string heldText() const {
        return "the reader held serial " +
               (heldSerial_.empty() ? std::string("(unreadable)") : heldSerialShown_) +
               ", write ID " +
               (heldWriteId_.empty() ? std::string("(unreadable)")
                                     : ledger::writeIdFingerprint(heldWriteId_));
    }

    bool serial() {
        begin(kSerial);
        if (!readHeld()) {
            return false;
        }
        const bool blank = heldSerial_.empty() && heldWriteId_.empty();
        if (!heldSerial_.empty()) {
            std::optional<UnitRecord> earlier =
                run_.ledger.with([&](Ledger& l) { return l.findVerified(batch_, heldSerial_); });
            if (earlier) {
                earlier_ = *earlier;
                kept_ = true;
                serial_ = heldSerial_;
                writeId_ = earlier->writeId;
                return pass("kept " + heldSerial_ + ", verified earlier");
            }
            if (!run_.options.overwriteForeign && !serialOfBatch(heldSerial_)) {
                return fail("the reader holds serial " + heldSerialShown_ + ", not of batch " +
                            batch_ + "; not overwritten (--overwrite-foreign replaces it)");
            }
        } else if (!blank && !run_.options.overwriteForeign) {
            return fail("serial unreadable: the reader holds write ID " +
                        ledger::writeIdFingerprint(heldWriteId_) +
                        "; not overwritten (--overwrite-foreign replaces it)");
        }
        std::optional<Allocation> drawn = run_.ledger.with(
            [&](Ledger& l) { return l.allocate(batch_, run_.options.station, port_); });
        if (!drawn) {
            return fail("no free serial or write ID left in batch " + batch_);
        }
        allocated_ = true;
        run_.progress.drew();
        unitId_ = drawn->unitId;
        serial_ = drawn->serial;
        writeId_ = drawn->writeId;
        if (!blank) {
            log(true, "overwriting: " + heldText());
        }
        const std::vector<uint8_t> field = serialField(serial_);
        Reply set = client_.setSerial(field);
        if (!set.ok()) {
            return failReply("setting serial " + serial_, set);
        }
        if (!blank) {
            supersede();
        }
        Reply back = client_.getSerial();
        if (back.kind != Reply::Payload) {
            return failReply("reading serial " + serial_ + " back", back);
        }
        if (back.payload != field) {
            return fail("serial " + serial_ + " read back as " + printableText(back.payload));
        }
        return pass(serial_ + " set and read back");
    }

    // The values the reader held are gone from it: a verified unit that had them is no longer.
    void supersede() {
        const std::vector<int64_t> units = run_.ledger.with(
            [&](Ledger& l) { return l.markSuperseded(heldSerial_, heldWriteId_, unitId_); });
        for (int64_t unit : units) {
            log(true, "unit " + std::to_string(unit) + " superseded: " + heldText());
        }
    }

    bool writeId() {
        begin(kWriteId);
        std::vector<uint8_t> id;
        if (!parseHex(writeId_, id) || id.size() != kWriteIdSize) {
            return fail("the ledger's write ID " + shownId() + " is not 16 hex digits");
        }
        if (!kept_) {
            std::vector<uint8_t> record(kWriteIdRecordSize, 0);
            std::copy(id.begin(), id.end(), record.begin());
            Reply set = client_.setWriteId(record);
            if (!set.ok()) {
                return failReply("setting write ID " + shownId(), set);
            }
            run_.ledger.with([&](Ledger& l) { l.markWritten(unitId_); });
        }
        Reply back = client_.getWriteId();
        if (back.kind != Reply::Payload) {
            return failReply("reading write ID " + shownId() + " back", back);
        }
        const std::vector<uint8_t> held(back.payload.begin(), back.payload.begin() + kWriteIdSize);
        if (held != id) {
            return fail("the reader holds write ID " + ledger::writeIdFingerprint(toHex(held)) +
                        ", the ledger has " + shownId() + (kept_ ? " for serial " + serial_ : ""));
        }
        return pass(shownId() + (kept_ ? " kept" : " set") + " and read back");
    }

    bool sim() {
        begin(kSim);
        Reply reply = client_.sim();
        if (reply.kind != Reply::Payload) {
            return failReply("SIM information", reply);
        }
        std::string text;
        for (size_t i = 0; i + 1 < std::size(kSimSlotStarts); ++i) {
            const std::vector<uint8_t> slot(reply.payload.begin() + kSimSlotStarts[i],
                                            reply.payload.begin() + kSimSlotStarts[i + 1]);
            sim_.fields.push_back(printableText(slot));
            text += (i == 0 ? "" : " ") + sim_.fields.back();
        }
        return pass(text);
    }

    bool disconnect() {
        begin(kDisconnect);
        Reply reply = client_.connect(kDisconnectValue);
        if (!reply.ok()) {
            return failReply("disconnect", reply);
        }
        return pass("disconnected");
    }

    // Every step passed: the unit is provisioned.
    bool record() {
        run_.ledger.with([&](Ledger& l) {
            if (kept_) {
                unitId_ = l.recordReverified(earlier_, run_.options.station, port_, sim_);
            } else {
                l.markVerified(unitId_, sim_);
            }
        });
        return true;
    }

    // The write ID as the screen and the event log name it: its fingerprint.
    std::string shownId() const { return ledger::writeIdFingerprint(writeId_); }

    StationRun& run_;
    size_t index_;
    std::string port_;
    std::string batch_;
    FactoryClient client_;
    Transport& transport_;
    Step step_ = kVersion;
    int64_t unitId_ = 0;
    bool allocated_ = false;  // values were drawn for this reader
    bool kept_ = false;       // the reader keeps the values of an earlier unit
    UnitRecord earlier_;
    std::string heldSerial_;       // the serial the reader held: empty when unreadable
    std::string heldSerialShown_;  // the same, its field in printable form
    std::string heldWriteId_;      // the write ID the reader held in hex: empty when unreadable
    std::string serial_;
    std::string writeId_;
    SimInfo sim_;
};

}  // namespace

const char* stepName(int step) {
    static const char* const names[kStepCount] = {"version",  "connect",  "unlock",    "serial",
                                                  "write ID", "SIM info", "disconnect"};
    return step >= 0 && step < kStepCount ? names[step] : "?";
}

PortResult provisionPort(StationRun& run, const PortSpec& port, size_t line, Transport& transport,
                         const std::string& inUse) {
    PortWorker worker(run, port, line, transport);
    PortResult result;
    result.ok = worker.provision(inUse);
    result.serial = worker.serialNumber();
    run.progress.portDone(line, result.ok, result.serial);
    return result;
}

}  // namespace factory::station
