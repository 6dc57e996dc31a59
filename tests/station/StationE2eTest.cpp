// The station provisioning emulated readers from a SQLite ledger: every reader's key partition
// is read back with fsck.cramfs and the DES of openssl, the ledger through its own interface.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <set>
#include <thread>

#include "PgServer.h"
#include "StationFixture.h"
#include "deployment_settings.h"

namespace station_test {
namespace {

using factory::ledger::BatchReport;
using factory::ledger::Event;
using factory::ledger::Ledger;
using factory::ledger::UnitRecord;
using factory::ledger::UnitState;

// fillLedger also puts this name in front of each serial, so number 1 of the batch becomes
// B24-000001.
const std::string kBatch = "B24";

// Opens the ledger anew on each call, so a report taken after a station has run is read from what
// that process left in the ledger, not from an object the test kept.
BatchReport reportOf(const std::string& ledger, const std::string& batch = kBatch) {
    return Ledger::open(ledger)->report(batch);
}

// Counts the places where what starts in text. The search goes on one character after each hit, so
// overlapping hits count too: "aa" is in "aaa" twice.
int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// GoogleTest builds a new object of this class for each test, so each test starts with its own
// directory and a ledger location that nothing has filled yet. A test fills the ledger before it
// runs a station on it.
class Station : public ::testing::Test {
  protected:
    // Outside the reader's trees: the held readers' SIM script waits for a file in it.
    TempDir dir{"station", e2e::scratchDirectory()};
    // Built from dir, so it has to stay declared after it: members are initialised in the order of
    // their declaration.
    const std::string ledger = dir.path() + "/ledger.db";
};

TEST_F(Station, ThirtyTwoReadersAtOnceGetDistinctValues) {
    // 40 serials and 40 write IDs for 32 readers: the 8 left over show that a reader draws one of
    // each and no more.
    fillLedger(ledger, kBatch, 40);
    Readers readers = startReaders(32);
    e2e::RunResult run = runStation(ledger, kBatch, rootArgs(readers));
    ASSERT_EQ(run.status, 0) << run.out << run.err;

    const BatchReport report = reportOf(ledger);
    expectAllProvisioned(readers, report);
    EXPECT_EQ(report.serialsVerified, 32);
    EXPECT_EQ(report.writeIdsVerified, 32);
    EXPECT_EQ(report.serialsFree, 8);
    ASSERT_EQ(report.units.size(), 32u);
    // Each unit's SIM fields are those of its own reader (startReaders numbers them).
    for (size_t i = 0; i < readers.size(); ++i) {
        for (const UnitRecord& unit : report.units) {
            // A unit is matched to its reader by port, which for an emulated reader is its root
            // directory. The order of the units in the report is not relied on.
            if (unit.port == readers[i]->reader().root()) {
                // An ASSERT, because the next line reads the third field, which has to exist.
                ASSERT_EQ(unit.sim.fields.size(), 3u);
                EXPECT_EQ(unit.sim.fields[2], "ICCID" + std::to_string(1000 + i));
            }
        }
    }
    // Without a terminal: one line per finished step, then the totals.
    EXPECT_EQ(count(run.out, ": ok"), 32 * 7) << run.out;
    EXPECT_NE(run.out.find("Success: 32  Failure: 0\n"), std::string::npos) << run.out;
    // Every step of every unit is in the event log, with its time, after the station's start.
    const std::vector<Event> events = Ledger::open(ledger)->events(kBatch);
    std::set<std::string> steps;
    for (const Event& event : events) {
        EXPECT_TRUE(event.ok) << event.step << ": " << event.message;
        EXPECT_GT(event.atMs, 0);
        steps.insert(event.step);
    }
    // One event for the start of the station and seven for each unit: 225 in all. An ASSERT, since
    // events[0] is read next.
    ASSERT_EQ(events.size(), 1u + 32 * 7);
    EXPECT_EQ(events[0].step, "station");
    // The station's own event belongs to no unit and so carries the unit id 0.
    EXPECT_EQ(events[0].unitId, 0);
    // The set drops repeats: seven step names shared by all units, and "station".
    EXPECT_EQ(steps.size(), 1u + 7);
}

TEST_F(Station, SecondRunKeepsTheValuesAndDrawsNothing) {
    fillLedger(ledger, kBatch, 4);
    Readers readers = startReaders(2);
    ASSERT_EQ(runStation(ledger, kBatch, rootArgs(readers)).status, 0);
    // Read from the partitions, not from the ledger, so that the second run is compared with what
    // the readers really held after the first.
    const Values first[] = {partitionValues(*readers[0]), partitionValues(*readers[1])};

    e2e::RunResult again = runStation(ledger, kBatch, rootArgs(readers));
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(count(again.out, "verified earlier"), 2) << again.out;
    EXPECT_TRUE(partitionValues(*readers[0]) == first[0]);
    EXPECT_TRUE(partitionValues(*readers[1]) == first[1]);
    BatchReport report = reportOf(ledger);
    // Four were filled in and the first run drew two. A second draw would leave none.
    EXPECT_EQ(report.serialsFree, 2) << "nothing new drawn";
    EXPECT_EQ(report.writeIdsFree, 2);
    EXPECT_EQ(report.serialsVerified, 2);
    expectAllProvisioned(readers, report);

    // A kept serial whose write ID was changed behind the ledger's back: the reader fails at
    // the write-ID step and keeps what it holds; nothing is drawn for it.
    const factory_test::Bytes otherId = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    // Writes the other ID straight to the reader through the test's own client, so the ledger
    // hears nothing of it and still has first[0].writeId for that serial.
    ASSERT_TRUE(readers[0]->client().setWriteId(factory_test::writeIdRecord(otherId, 0)).ok());
    // The client was used again just above, so the reader is detached once more, as startReaders
    // leaves it, before a station process is run on it.
    readers[0]->detach();
    again = runStation(ledger, kBatch, rootArgs(readers));
    // Status 1 although readers[1] is still in order: one failed reader is enough for it.
    EXPECT_EQ(again.status, 1) << again.out << again.err;
    // Write IDs are named by their fingerprints only, on the screen and in the event log.
    EXPECT_NE(
        again.out.find("write ID: FAILED: the reader holds write ID " +
                       factory::ledger::writeIdFingerprint("1122334455667788") +
                       ", the ledger has " + factory::ledger::writeIdFingerprint(first[0].writeId) +
                       " for serial " + first[0].serial),
        std::string::npos)
        << again.out;
    // Gathers everything an operator or a later reader of the ledger could see, both output
    // streams and each event message, and then looks for the two write IDs in full. Neither the ID
    // found on the reader nor the one expected may appear.
    std::string logged = again.out + again.err;
    for (const Event& event : Ledger::open(ledger)->events(kBatch)) {
        logged += event.message + "\n";
    }
    for (const std::string& id : {std::string("1122334455667788"), first[0].writeId}) {
        EXPECT_EQ(logged.find(id), std::string::npos) << id << " in " << logged;
    }
    EXPECT_EQ(partitionValues(*readers[0]).serial, first[0].serial);
    report = reportOf(ledger);
    EXPECT_EQ(report.serialsFree, 2);
    EXPECT_EQ(report.serialsVerified, 2) << "the earlier unit stays verified";
}

TEST_F(Station, ReaderWithAForeignSerialIsLeftAloneUnlessAsked) {
    // The length matters: readPartition expects the serial to fill its 32-byte field, and a serial
    // of 32 characters does so with no terminating zero.
    const std::string foreign = "OTHER-LINE-000000000000000000001";  // 32 characters
    fillLedger(ledger, kBatch, 4);
    Readers readers = startReaders(1, {"--serial=" + foreign, "--writeid=0102030405060708"});
    Readers fresh = startReaders(1);
    // One run over both kinds of reader: the foreign one comes first and must fail without keeping
    // the fresh one from being provisioned.
    std::vector<std::string> ports = rootArgs(readers);
    const std::vector<std::string> freshPort = rootArgs(fresh);
    ports.insert(ports.end(), freshPort.begin(), freshPort.end());

    e2e::RunResult run = runStation(ledger, kBatch, ports);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("holds serial " + foreign + ", not of batch " + kBatch),
              std::string::npos)
        << run.out;
    EXPECT_EQ(partitionValues(*readers[0]).serial, foreign) << "not overwritten";
    EXPECT_EQ(partitionValues(*readers[0]).writeId, "0102030405060708");
    BatchReport report = reportOf(ledger);
    // The fresh reader drew one of the four.
    EXPECT_EQ(report.serialsFree, 3) << "nothing drawn for the foreign reader";
    expectAllProvisioned(fresh, report);

    // The same ports again, with the one option that lets the station replace a serial it does not
    // know.
    ports.push_back("--overwrite-foreign");
    run = runStation(ledger, kBatch, ports);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    report = reportOf(ledger);
    expectAllProvisioned(readers, report);
    expectAllProvisioned(fresh, report);
    // Only the foreign reader draws this time, which takes the free serials from 3 to 2. The fresh
    // one keeps the values of the first run.
    EXPECT_EQ(report.serialsFree, 2);
}

// A reader that fails a step: its unit is failed at that step and its values go void; the
// other reader of the run is provisioned all the same.
TEST_F(Station, ReaderFailingAStepIsRecordedAndTheOthersGoOn) {
    // A fault for the emulator, the step that must fail because of it, and the start of the
    // message expected on the screen and in the event log.
    const struct {
        const char* fault;
        const char* step;
        const char* message;
    } cases[] = {
        {"command dd exit 1\n", "serial", "setting serial"},
        {"command getsim.sh exit 1\n", "SIM info", "SIM information: device result -5"},
    };
    // The cases share nothing: each on a thread of its own.
    std::vector<std::thread> running;
    // The threads hold references into cases, so they have to be joined before the function
    // returns, as the loop at its end does.
    for (const auto& c : cases) {
        // An ASSERT that fails in here leaves this lambda only. The other case runs on, and the
        // failure still counts against the test.
        running.emplace_back([&c] {
            TempDir caseDir;
            const std::string book = caseDir.path() + "/ledger.db";
            fillLedger(book, kBatch, 4);
            Readers readers = startReaders(2);
            // Set after startReaders has returned, so the reader comes up normally and meets the
            // fault only when the station works on it. readers[1] gets none.
            readers[0]->reader().setFaults(c.fault);
            e2e::RunResult run = runStation(book, kBatch, rootArgs(readers));
            EXPECT_EQ(run.status, 1) << c.fault << run.out << run.err;
            EXPECT_NE(run.out.find(std::string(c.step) + ": FAILED: " + c.message),
                      std::string::npos)
                << c.fault << run.out;
            EXPECT_NE(run.out.find("Success: 1  Failure: 1"), std::string::npos) << run.out;

            const BatchReport report = reportOf(book);
            ASSERT_EQ(report.units.size(), 2u) << c.fault;
            // There are exactly two units, one for each reader, so if the first is not that of the
            // faulty reader, the second is.
            const UnitRecord& failed = report.units[0].port == readers[0]->reader().root()
                                           ? report.units[0]
                                           : report.units[1];
            EXPECT_EQ(failed.state, UnitState::Failed) << c.fault;
            EXPECT_EQ(failed.failedStep, c.step);
            EXPECT_EQ(report.serialsVoid, 1) << "the failed reader's serial is never handed out";
            EXPECT_EQ(report.writeIdsVoid, 1);
            // expectAllProvisioned takes a whole Readers, so the healthy reader is moved into one
            // of its own. That leaves an empty pointer in readers[1], which must not be used after
            // this.
            Readers good;
            good.push_back(std::move(readers[1]));
            expectAllProvisioned(good, report);

            // One single event has to meet all the conditions: failed, at this step, for this unit
            // and with this message. Spread over several events they would not prove that the
            // failure was recorded.
            bool logged = false;
            for (const Event& event : Ledger::open(book)->events(kBatch)) {
                logged =
                    logged || (!event.ok && event.step == c.step && event.unitId == failed.unitId &&
                               event.message.find(c.message) != std::string::npos);
            }
            EXPECT_TRUE(logged) << c.fault;
        });
    }
    for (std::thread& thread : running) {
        thread.join();
    }
}

TEST_F(Station, EmptyPoolFailsOnlyTheReadersLeftWithout) {
    fillLedger(ledger, kBatch, 2);
    // Three readers for two pairs of values. Which reader goes without depends on who draws first,
    // so the checks below count readers and name none.
    Readers readers = startReaders(3);
    e2e::RunResult run = runStation(ledger, kBatch, rootArgs(readers));
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_EQ(count(run.out, "no free serial or write ID left in batch " + kBatch), 1) << run.out;
    EXPECT_NE(run.out.find("Success: 2  Failure: 1"), std::string::npos) << run.out;
    const BatchReport report = reportOf(ledger);
    EXPECT_EQ(report.serialsVerified, 2);
    EXPECT_EQ(report.serialsFree, 0);
    int blank = 0;
    for (const auto& reader : readers) {
        // A reply of kind Result in place of a serial is counted as a reader that holds none. The
        // comparison adds 1 or 0.
        blank += reader->client().getSerial().kind == factory::Reply::Result;
    }
    EXPECT_EQ(blank, 1) << "the reader left without values holds none";
}

TEST_F(Station, UnusableLedgerTouchesNoReader) {
    fillLedger(ledger, kBatch, 2);
    const std::string notLedger = dir.path() + "/not-a-ledger.db";
    writeFile(notLedger, "plain text, no database\n");
    // Three ways for a ledger to be unusable: a file in a directory that does not exist, a file
    // that is no database, and a PostgreSQL location whose socket directory has no server.
    const std::string cases[] = {
        dir.path() + "/missing/ledger.db",
        notLedger,
        "postgresql:///ledger?host=" + dir.path() + "/no-server",
    };
    Readers readers = startReaders(1);
    for (const std::string& location : cases) {
        e2e::RunResult run = runStation(location, kBatch, rootArgs(readers));
        // The station's exit status tells the cases apart: 0 when each reader succeeded, 1 when a
        // reader failed, 2 for a command line it refuses, and 3 for a ledger it cannot use.
        EXPECT_EQ(run.status, 3) << location << run.out << run.err;
        EXPECT_NE(run.err.find("cannot use the ledger"), std::string::npos) << run.err;
        // The reader's service is running and would log the request, so its absence from the log
        // shows that the station gave up before it spoke to the reader.
        EXPECT_EQ(serviceLog(*readers[0]).find("GetUSBProtocolVersion"), std::string::npos)
            << location << ": a reader was touched";
    }
}

TEST_F(Station, BadCommandLinesAreRefused) {
    fillLedger(ledger, kBatch, 2);
    Readers readers = startReaders(1);
    const std::string root = readers[0]->reader().root();
    // Each row is a complete set of arguments after "station" with one thing wrong in it, and a
    // part of the message that must name it. Some rows are well formed and fail only on what they
    // refer to: an unknown batch, a port that does not exist, a passcode file that cannot be read.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--batch", kBatch, "--root", root}, "no --ledger"},
        {{"--ledger", ledger, "--root", root}, "no --batch"},
        {{"--ledger", ledger, "--batch", kBatch}, "no reader"},
        {{"--ledger", ledger, "--batch", kBatch, "--root", root, "--root", root}, "given twice"},
        {{"--ledger", ledger, "--batch", kBatch, "--root", root, "--passcode", "1234"},
         "unknown argument --passcode"},
        {{"--ledger", ledger, "--batch", kBatch, "--root", root, "--timeout", "0"}, "--timeout"},
        {{"--ledger", ledger, "--batch", kBatch, "--root"}, "--root needs a value"},
        {{"--ledger", ledger, "--batch", "NO-SUCH-BATCH", "--root", root}, "batch NO-SUCH-BATCH"},
        {{"--ledger", ledger, "--batch", kBatch, "--root", dir.path() + "/no-root"},
         "no such port"},
        {{"--ledger", ledger, "--batch", kBatch, "--watch"}, "--watch needs --match"},
        {{"--ledger", ledger, "--batch", kBatch, "--root", root, "--match", "1d6b:0104"},
         "--match goes with --watch"},
        {{"--ledger", ledger, "--batch", kBatch, "--root", root, "--stop-after", "3"},
         "--stop-after goes with"},
        {{"--ledger", ledger, "--batch", kBatch, "--watch-roots", dir.path(), "--stop-after", "0"},
         "--stop-after takes a count"},
        {{"--ledger", ledger, "--batch", kBatch, "--root", root, "--watch-roots", dir.path()},
         "one of them"},
        {{"--ledger", ledger, "--batch", kBatch, "--root", root, "--passcode-file",
          dir.path() + "/none"},
         "cannot read the passcode file"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {e2e::factoryHostPath(), "station"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // A passcode is supplied in the environment for every row, so that a missing one cannot be
        // the reason for the refusal.
        e2e::RunResult run = e2e::EmuReader::runCommand(argv, "", {"FACTORY_PASSCODE=1234"});
        EXPECT_EQ(run.status, 2) << c.message;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    // No passcode at all: neither a file nor the environment.
    e2e::RunResult run = e2e::EmuReader::runCommand({"/usr/bin/env", "-u", "FACTORY_PASSCODE",
                                                     e2e::factoryHostPath(), "station", "--ledger",
                                                     ledger, "--batch", kBatch, "--root", root});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("no passcode"), std::string::npos) << run.err;
    // Checked once for all the runs above, as they share this reader and its log.
    EXPECT_EQ(serviceLog(*readers[0]).find("GetUSBProtocolVersion"), std::string::npos);
}

TEST_F(Station, PasscodeFromAFileAndARefusedPasscode) {
    fillLedger(ledger, kBatch, 2);
    Readers readers = startReaders(1);
    const std::string wrong = dir.path() + "/wrong";
    writeFile(wrong, "9x9x\n");
    // The variable is removed here too, so the file is the only source of the passcode.
    e2e::RunResult run = e2e::EmuReader::runCommand({"/usr/bin/env", "-u", "FACTORY_PASSCODE",
                                                     e2e::factoryHostPath(), "station", "--ledger",
                                                     ledger, "--batch", kBatch, "--passcode-file",
                                                     wrong, "--root", readers[0]->reader().root()});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("unlock: FAILED: the device refused the passcode"), std::string::npos)
        << run.out;
    // The draw comes after the unlock, so a wrong passcode uses up no serial.
    EXPECT_EQ(reportOf(ledger).serialsFree, 2) << "nothing drawn before the unlock";

    const std::string right = dir.path() + "/right";
    // The file ends in a newline, as one written with an editor would. The run below succeeds only
    // if that newline is not taken as part of the passcode.
    writeFile(right, std::string(READER_UNLOCK_PASSCODE) + "\n");
    run = e2e::EmuReader::runCommand({"/usr/bin/env", "-u", "FACTORY_PASSCODE",
                                      e2e::factoryHostPath(), "station", "--ledger", ledger,
                                      "--batch", kBatch, "--passcode-file", right, "--root",
                                      readers[0]->reader().root()});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // It is the same reader that refused the wrong passcode before: the refusal must not keep it
    // from being provisioned now.
    expectAllProvisioned(readers, reportOf(ledger));
}

// Two station processes at once, 16 readers each, drawing from one batch of the ledger.
void twoStationsAtOnce(const std::string& ledger, const std::string& dir) {
    // Exactly as many values as readers. If one station wasted a value or both drew the same one,
    // some reader would end without a pair of its own.
    fillLedger(ledger, kBatch, 32);
    Readers readers = startReaders(32);
    std::vector<pid_t> stations;
    const char* const names[] = {"east", "west"};
    for (size_t i = 0; i < 2; ++i) {
        // The first station gets readers 0 to 15, the second 16 to 31. No reader is given to both,
        // so the ledger is all they share.
        std::vector<std::string> args = rootArgs(readers, i * 16, 16);
        args.insert(args.end(), {"--station", names[i]});
        // Started without waiting, so that the two processes draw at the same time. Each writes to
        // a file of its own, which is shown if it fails.
        stations.push_back(startStation(ledger, kBatch, args, dir + "/" + names[i] + ".out"));
    }
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(waitStation(stations[i]), 0) << readFile(dir + "/" + names[i] + ".out");
    }
    const BatchReport report = reportOf(ledger);
    // Takes the readers of both stations in one call, since only that compares the values of one
    // station with those of the other.
    expectAllProvisioned(readers, report);
    EXPECT_EQ(report.serialsVerified, 32);
    EXPECT_EQ(report.writeIdsVerified, 32);
    std::set<std::string> seen;
    for (const UnitRecord& unit : report.units) {
        seen.insert(unit.station);
    }
    // Both names must appear among the units, which shows that each station did provision readers.
    EXPECT_EQ(seen, (std::set<std::string>{"east", "west"}));
}

TEST_F(Station, TwoStationProcessesOnOneSqliteFileNeverShareAValue) {
    twoStationsAtOnce(ledger, dir.path());
}

TEST_F(Station, TwoStationsOnOnePostgresqlLedgerNeverShareAValue) {
    // Here the ledger is a new database on the test server, not the file of the fixture. The
    // checks are the same for both kinds.
    twoStationsAtOnce(ledgertest::sharedPgServer().createDatabase(), dir.path());
}

// Waits (with a bound, for a hung station) until the station's output shows what.
bool waitForOutput(const std::string& path, const std::string& what, int times) {
    // A steady clock, so that setting the system time neither shortens nor stretches the wait.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    // Reads the whole file again on each round. More hits than asked for will do as well, since
    // the station goes on writing between two reads.
    while (count(readFile(path), what) < times) {
        if (std::chrono::steady_clock::now() > giveUp) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The state is looked at unit by unit, as units that are still in work may be in the report too.
int verifiedUnits(const BatchReport& report) {
    int verified = 0;
    for (const auto& unit : report.units) {
        verified += unit.state == UnitState::Verified;
    }
    return verified;
}

// Two readers are held in their SIM step (their script waits for a file that the test makes
// only after the kill), so they have drawn and written values when the station dies.
TEST_F(Station, KilledStationRecoveredAndRunAgain) {
    // Twelve pairs are enough for both runs: the first draws six, of which two become void, and
    // the second draws two more.
    fillLedger(ledger, kBatch, 12);
    const std::string release = dir.path() + "/release";
    Readers readers = startReaders(4);
    // The script gives up waiting after 1200 rounds of 0.05 s, about a minute, so a test that
    // fails before it makes the file leaves no script waiting for good. After that it prints the
    // SIM data all the same, so the kill has to come well within the minute.
    Readers held = startReaders(2, {},
                                "for _ in $(seq 1200); do [ -e " + release +
                                    " ] && break; sleep 0.05; done\n"
                                    "exec cat \"$READER_EMU_ROOT/.emu/sim\"\n");
    std::vector<std::string> ports = rootArgs(readers);
    const std::vector<std::string> heldPorts = rootArgs(held);
    ports.insert(ports.end(), heldPorts.begin(), heldPorts.end());

    const std::string out = dir.path() + "/station.out";
    const pid_t station = startStation(ledger, kBatch, ports, out);
    // Only the four free readers can get as far as the disconnect, as the held ones are stuck in
    // their SIM step before it.
    ASSERT_TRUE(waitForOutput(out, "disconnect: ok", 4)) << readFile(out);
    // All six, so the held readers too have their serial and write ID by now. Killing the station
    // earlier could leave fewer than two readers with values that are written but not verified.
    ASSERT_TRUE(waitForOutput(out, "write ID: ok", 6)) << readFile(out);
    // A unit is recorded verified just after its last step printed: wait for the four.
    const auto verifiedBound = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (verifiedUnits(reportOf(ledger)) < 4 &&
           std::chrono::steady_clock::now() < verifiedBound) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(station, SIGKILL);
    // 128 + 9 = 137: the station was ended by the signal and had not finished by itself before.
    EXPECT_EQ(waitStation(station), 128 + SIGKILL);

    e2e::RunResult recover =
        e2e::EmuReader::runCommand({e2e::factoryHostPath(), "ledger", "recover", "--ledger", ledger,
                                    "--batch", kBatch, "--force"});
    EXPECT_EQ(recover.status, 0) << recover.out << recover.err;
    // The two held units: they had drawn values but were never verified. The four verified ones
    // are not counted.
    EXPECT_NE(recover.out.find(" 2 unfinished units"), std::string::npos) << recover.out;
    BatchReport report = reportOf(ledger);
    EXPECT_EQ(report.serialsVoid, 2) << "the held readers' reservations";
    EXPECT_EQ(report.writeIdsVoid, 2);

    // The held services are still in the killed station's last command (SIM information): the
    // next station's first request to them must get its own reply, not that one.
    const std::string againOut = dir.path() + "/again.out";
    // Started in the background, because the release file has to be made while this station is
    // running.
    const pid_t again = startStation(ledger, kBatch, ports, againOut);
    // Four readers have answered, which shows the new station at work on its ports while the old
    // script still holds the other two. Only then is the script let go.
    ASSERT_TRUE(waitForOutput(againOut, "version: ok", 4)) << readFile(againOut);
    writeFile(release, "go\n");
    ASSERT_EQ(waitStation(again), 0) << readFile(againOut);
    // The four readers verified before the kill keep their values. The held two are not among
    // them: their values are void, so they must get new ones.
    EXPECT_EQ(count(readFile(againOut), "verified earlier"), 4) << readFile(againOut);
    report = reportOf(ledger);
    // Puts all six readers into one set, so that the check for values held twice covers the old
    // readers and the recovered ones together. The pointers left in readers are empty.
    for (auto& reader : readers) {
        held.push_back(std::move(reader));
    }
    expectAllProvisioned(held, report);  // each provisioned, and no value on two readers
    EXPECT_EQ(report.serialsVoid, 2) << "void values are never handed out again";
    // Four from the first run and two from the second.
    EXPECT_EQ(report.serialsVerified, 6);
}

}  // namespace
}  // namespace station_test
