// The station as a line uses it: readers that hold something, one reader given under several
// names or driven by two stations, a ledger it cannot write; then a watch, with readers plugged
// in one after another, some unplugged mid-run and plugged in again, and a second station on
// the same ledger (SQLite, then PostgreSQL).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <random>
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

const std::string kBatch = "L1";
const std::string kWriteId = "0102030405060708";

BatchReport reportOf(const std::string& ledger) {
    return Ledger::open(ledger)->report(kBatch);
}

bool hasEvent(const std::string& ledger, const std::string& batch, const std::string& text) {
    for (const Event& event : Ledger::open(ledger)->events(batch)) {
        if (event.message.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Waits (with a bound, for a hung station) until the file shows what.
bool waitForText(const std::string& path, const std::string& what) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (readFile(path).find(what) == std::string::npos) {
        if (std::chrono::steady_clock::now() > giveUp) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The getsim.sh of a reader that answers only once the file release is there (or after a minute,
// so that a test that failed leaves no script waiting).
std::string heldSim(const std::string& release) {
    return "for _ in $(seq 1200); do [ -e " + release +
           " ] && break; sleep 0.05; done\n"
           "exec cat \"$READER_EMU_ROOT/.emu/sim\"\n";
}

struct Line {
    explicit Line(bool postgres = false)
        : ledger(postgres ? ledgertest::sharedPgServer().createDatabase()
                          : dir.path() + "/ledger.db") {}
    TempDir dir{"line", e2e::scratchDirectory()};
    std::string ledger;
};

// Stores a serial shorter than its 32-byte field, as a return may hold one: get-serial answers
// -1 for it while the write ID stays readable.
void holdShortSerial(FactoryReader& reader) {
    factory::EmuPortTransport port(reader.reader().root());
    factory::FactoryClient client(port);
    ASSERT_TRUE(client.version(1).ok());
    ASSERT_TRUE(client.connect(1).ok());
    ASSERT_TRUE(client.unlock(READER_UNLOCK_PASSCODE).ok());
    ASSERT_TRUE(client.setSerial(factory_test::bytesOf("SN-SHORT")).ok());
    ASSERT_TRUE(client.connect(0).ok());
    port.close();
}

// One case of what a line met: readers made by the row, the station run on them, and what
// must hold afterwards.
struct Seen {
    const char* what;
    std::vector<std::string> init;  // the first reader's init options
    std::function<std::vector<std::string>(Line&, Readers&)> args;  // station arguments
    int status;
    const char* output;  // in the station's standard output or error
    std::function<void(Line&, Readers&)> check;
};

void whatALineMet(bool postgres) {
    const Seen cases[] = {
        {"a serial shorter than its field, a write ID: not blank",
         {"--writeid=" + kWriteId},
         [](Line&, Readers& r) {
             holdShortSerial(*r[0]);
             return rootArgs(r);
         },
         1,
         "serial unreadable: the reader holds write ID #",
         [](Line& line, Readers& r) {
             EXPECT_EQ(r[0]->keyImage().files["serial"], "SN-SHORT") << "kept";
             EXPECT_EQ(reportOf(line.ledger).serialsFree, 4) << "nothing drawn";
         }},
        {"the same with --overwrite-foreign: replaced, what it held in the event log",
         {"--writeid=" + kWriteId},
         [](Line&, Readers& r) {
             holdShortSerial(*r[0]);
             std::vector<std::string> args = rootArgs(r);
             args.push_back("--overwrite-foreign");
             return args;
         },
         0,
         "Success L1-",
         [](Line& line, Readers& r) {
             expectAllProvisioned(r, reportOf(line.ledger));
             EXPECT_TRUE(hasEvent(line.ledger, kBatch,
                                  "the reader held serial (unreadable), write ID " +
                                      factory::ledger::writeIdFingerprint(kWriteId)));
             EXPECT_FALSE(hasEvent(line.ledger, kBatch, kWriteId)) << "no write ID in clear";
         }},
        {"a provisioned reader whose first mount fails in get-serial: read again, kept",
         {},
         [](Line& line, Readers& r) {
             EXPECT_EQ(runStation(line.ledger, kBatch, rootArgs(r)).status, 0);
             r[0]->reader().setFaults("command mount exit 1 at 1\n");
             return rootArgs(r);
         },
         0,
         "verified earlier",
         [](Line& line, Readers& r) {
             const BatchReport report = reportOf(line.ledger);
             expectAllProvisioned(r, report);
             EXPECT_EQ(report.serialsFree, 3) << "nothing drawn the second time";
             EXPECT_EQ(report.serialsVerified, 1);
             EXPECT_FALSE(hasEvent(line.ledger, kBatch, "overwriting"));
         }},
        {"another batch's verified unit, replaced with --overwrite-foreign: superseded",
         {},
         [](Line& line, Readers& r) {
             fillLedger(line.ledger, "OTHER", 2, 100);
             EXPECT_EQ(runStation(line.ledger, "OTHER", rootArgs(r)).status, 0);
             std::vector<std::string> args = rootArgs(r);
             args.push_back("--overwrite-foreign");
             return args;
         },
         0,
         "Success L1-",
         [](Line& line, Readers& r) {
             const BatchReport mine = reportOf(line.ledger);
             expectAllProvisioned(r, mine);
             const BatchReport other = Ledger::open(line.ledger)->report("OTHER");
             ASSERT_EQ(other.units.size(), 1u);
             EXPECT_EQ(other.units[0].state, UnitState::Void) << "not verified any more";
             EXPECT_EQ(other.units[0].message,
                       "superseded by unit " + std::to_string(mine.units.at(0).unitId));
             EXPECT_EQ(other.serialsVerified, 0);
             EXPECT_TRUE(hasEvent(line.ledger, kBatch,
                                  "the reader held serial " + other.units[0].serial +
                                      ", write ID " +
                                      factory::ledger::writeIdFingerprint(other.units[0].writeId)));
         }},
        {"one reader under three spellings",
         {},
         [](Line& line, Readers& r) {
             const std::string root = r[0]->reader().root();
             const std::string link = line.dir.path() + "/link";
             EXPECT_EQ(::symlink(root.c_str(), link.c_str()), 0);
             return std::vector<std::string>{"--root", root, "--root", root + "/", "--root", link};
         },
         2,
         "given twice",
         [](Line& line, Readers& r) {
             EXPECT_EQ(serviceLog(*r[0]).find("GetUSBProtocolVersion"), std::string::npos);
             EXPECT_TRUE(reportOf(line.ledger).units.empty());
         }},
        {"a ledger that takes no write: found before any reader is touched",
         {},
         [](Line& line, Readers& r) {
             line.ledger = ledgertest::sharedPgServer().createDatabase();
             fillLedger(line.ledger, kBatch, 4);
             const std::vector<std::string> args = rootArgs(r);
             line.ledger += "&options=-c%20default_transaction_read_only%3Don";
             return args;
         },
         3,
         "cannot use the ledger",
         [](Line&, Readers& r) {
             EXPECT_EQ(serviceLog(*r[0]).find("GetUSBProtocolVersion"), std::string::npos);
         }},
    };
    // The cases share nothing: each runs on a thread of its own, most of a case being the wait
    // for its one reader.
    std::vector<std::thread> running;
    for (const Seen& c : cases) {
        running.emplace_back([&c, postgres] {
            SCOPED_TRACE(c.what);
            Line line(postgres);
            fillLedger(line.ledger, kBatch, 4);
            Readers readers = startReaders(1, c.init);
            const std::vector<std::string> args = c.args(line, readers);
            e2e::RunResult run = runStation(line.ledger, kBatch, args);
            EXPECT_EQ(run.status, c.status) << run.out << run.err;
            EXPECT_NE((run.out + run.err).find(c.output), std::string::npos) << run.out << run.err;
            c.check(line, readers);
        });
    }
    for (std::thread& thread : running) {
        thread.join();
    }
}

TEST(Line, WhatALineMetOnSqlite) {
    whatALineMet(false);
}

TEST(Line, WhatALineMetOnPostgresql) {
    whatALineMet(true);
}

// Two stations on one reader: the second is refused while the first drives it (held in its SIM
// step), and the first goes on undisturbed.
TEST(Line, ReaderInUseByAnotherStationIsRefused) {
    Line line;
    fillLedger(line.ledger, kBatch, 4);
    const std::string release = line.dir.path() + "/release";
    Readers readers = startReaders(1, {}, heldSim(release));
    const std::string out = line.dir.path() + "/first.out";
    const pid_t first = startStation(line.ledger, kBatch, rootArgs(readers), out);
    ASSERT_TRUE(waitForText(out, "write ID: ok")) << readFile(out);

    e2e::RunResult second = runStation(line.ledger, kBatch, rootArgs(readers));
    EXPECT_EQ(second.status, 1) << second.out << second.err;
    EXPECT_NE(second.out.find("version: FAILED: port in use: the reader at " +
                              readers[0]->reader().root() + " is in use by another station"),
              std::string::npos)
        << second.out;
    writeFile(release, "go\n");
    EXPECT_EQ(waitStation(first), 0) << readFile(out);
    const BatchReport report = reportOf(line.ledger);
    expectAllProvisioned(readers, report);
    EXPECT_EQ(report.units.size(), 1u) << "nothing drawn for the refused run";
}

// list shows the readers attached now: a provisioned one with its serial, a blank one without;
// a root whose service is not running is no reader attached.
TEST(Line, ListShowsTheReadersAttached) {
    Line line;
    fillLedger(line.ledger, kBatch, 4);
    Readers readers = startReaders(2);
    FactoryReader unplugged;
    ASSERT_EQ(runStation(line.ledger, kBatch, rootArgs(readers, 0, 1)).status, 0);
    const std::string watch = line.dir.path() + "/watch";
    ASSERT_EQ(::mkdir(watch.c_str(), 0755), 0);
    const std::string roots[] = {readers[0]->reader().root(), readers[1]->reader().root(),
                                 unplugged.reader().root()};
    for (size_t i = 0; i < 3; ++i) {
        const std::string link = watch + "/r" + std::to_string(i);
        ASSERT_EQ(::symlink(roots[i].c_str(), link.c_str()), 0);
    }
    e2e::RunResult list =
        e2e::EmuReader::runCommand({e2e::factoryHostPath(), "list", "--watch-roots", watch});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out, roots[0] + "  -  emulated reader  " + partitionValues(*readers[0]).serial +
                            "\n" + roots[1] + "  -  emulated reader  -\n");
}

// A reader of a watch: its root gets a link in the station's watch directory; unplugging stops
// its service (its port socket goes), plugging in starts it.
struct Plugged {
    std::unique_ptr<FactoryReader> reader;
    bool unplugMidRun = false;
    std::string hold;  // while this file is there, the reader's SIM step waits
};

void plugIn(Plugged& p) {
    p.reader->start();
    p.reader->detach();
}

std::vector<Plugged> watchedReaders(int count, int unplugged, const std::string& watchDir,
                                    const std::string& tag) {
    // The readers' trees are made on a thread each.
    std::vector<Plugged> readers(static_cast<size_t>(count));
    std::vector<std::thread> making;
    for (int i = 0; i < count; ++i) {
        making.emplace_back([&readers, i] {
            readers[static_cast<size_t>(i)].reader = std::make_unique<FactoryReader>(
                std::vector<std::string>{"--sim=8949" + std::to_string(100000 + i) +
                                         " 310260 ICCID" + std::to_string(i)});
        });
    }
    for (std::thread& thread : making) {
        thread.join();
    }
    for (int i = 0; i < count; ++i) {
        Plugged& p = readers[static_cast<size_t>(i)];
        p.unplugMidRun = i < unplugged;
        p.hold = p.reader->reader().root() + "/.emu/hold";
        if (p.unplugMidRun) {
            writeFile(p.hold, "hold\n");
        }
        p.reader->putScript("getsim.sh", "while [ -e " + p.hold +
                                             " ]; do sleep 0.05; done\n"
                                             "exec cat \"$READER_EMU_ROOT/.emu/sim\"\n");
        const std::string link = watchDir + "/" + tag + std::to_string(i);
        EXPECT_EQ(::symlink(p.reader->reader().root().c_str(), link.c_str()), 0);
    }
    return readers;
}

// Plugs the readers in one after another at random moments; each one to be unplugged is pulled
// out in its SIM step (its values written), and plugged in again once the station saw it go.
void plugInAll(std::vector<Plugged>& readers, const std::string& out, std::mt19937& random) {
    std::uniform_int_distribution<int> pause(0, 150);
    for (Plugged& p : readers) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
        plugIn(p);
    }
    for (Plugged& p : readers) {
        if (!p.unplugMidRun) {
            continue;
        }
        const std::string root = p.reader->reader().root();
        ASSERT_TRUE(waitForText(out, root + ": step 5 of 7 write ID: ok")) << readFile(out);
        // The cable pulled: the service ends at once, its SIM script left waiting.
        ::kill(p.reader->servicePid(), SIGKILL);
        p.reader->reader().stop(p.reader->servicePid());
        ASSERT_TRUE(waitForText(out, root + ": unplugged")) << readFile(out);
        ::unlink(p.hold.c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
        plugIn(p);
    }
}

// Two stations watch their own readers on one ledger: every reader is provisioned exactly once,
// no value twice, and the report's counts are what the readers hold.
void watchALine(const std::string& ledger, const std::string& dir) {
    const int counts[] = {7, 4};
    const int unplugged = 2;
    fillLedger(ledger, kBatch, 20);
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);

    std::vector<std::vector<Plugged>> lines;
    std::vector<pid_t> stations;
    std::vector<std::string> outs;
    const char* const names[] = {"east", "west"};
    for (size_t s = 0; s < 2; ++s) {
        const std::string watchDir = dir + "/" + names[s];
        ASSERT_EQ(::mkdir(watchDir.c_str(), 0755), 0);
        lines.push_back(watchedReaders(counts[s], s == 0 ? unplugged : 0, watchDir, names[s]));
        outs.push_back(dir + "/" + names[s] + ".out");
        std::vector<std::string> args = {"--watch-roots", watchDir, "--station", names[s]};
        if (s == 0) {
            args.insert(args.end(), {"--stop-after", std::to_string(counts[s])});
        }
        stations.push_back(startStation(ledger, kBatch, args, outs[s]));
    }
    std::thread west([&] { plugInAll(lines[1], outs[1], random); });
    plugInAll(lines[0], outs[0], random);
    west.join();

    EXPECT_EQ(waitStation(stations[0]), 0) << readFile(outs[0]);
    // The second station runs until told to stop: it finishes and prints its totals.
    for (int i = 0; i < counts[1]; ++i) {
        ASSERT_TRUE(waitForText(outs[1], lines[1][i].reader->reader().root() + ": Success"))
            << readFile(outs[1]);
    }
    ::kill(stations[1], SIGTERM);
    EXPECT_EQ(waitStation(stations[1]), 0) << readFile(outs[1]);
    EXPECT_NE(readFile(outs[1]).find("Success: 4  Failure: 0\n"), std::string::npos)
        << readFile(outs[1]);
    EXPECT_NE(readFile(outs[0]).find("Success: 7  Failure: 2\n"), std::string::npos)
        << readFile(outs[0]);

    Readers all;
    for (auto& line : lines) {
        for (Plugged& p : line) {
            all.push_back(std::move(p.reader));
        }
    }
    const BatchReport report = reportOf(ledger);
    expectAllProvisioned(all, report);
    std::map<std::string, int> verified;
    for (const UnitRecord& unit : report.units) {
        verified[unit.port] += unit.state == UnitState::Verified;
    }
    for (const auto& reader : all) {
        EXPECT_EQ(verified[reader->reader().root()], 1) << reader->reader().root();
    }
    EXPECT_EQ(report.serialsVerified, static_cast<int64_t>(all.size()));
    EXPECT_EQ(report.writeIdsVerified, static_cast<int64_t>(all.size()));
    EXPECT_EQ(report.serialsVoid, unplugged) << "the values written before the unplug";
    EXPECT_EQ(report.serialsFree, 20 - static_cast<int64_t>(all.size()) - unplugged);
    EXPECT_EQ(Ledger::open(ledger)->poolLeft(kBatch), report.serialsFree);
    EXPECT_EQ(report.units.size(), all.size() + unplugged);
}

// SIGTERM ends a watch: the reader in hand (held in its SIM step) is finished, a reader
// plugged in after the signal is not taken up, and the totals are printed.
TEST(Line, StoppedWatchFinishesTheReaderInHand) {
    Line line;
    fillLedger(line.ledger, kBatch, 4);
    const std::string watch = line.dir.path() + "/watch";
    ASSERT_EQ(::mkdir(watch.c_str(), 0755), 0);
    std::vector<Plugged> readers = watchedReaders(2, 1, watch, "r");
    const std::string out = line.dir.path() + "/station.out";
    const pid_t station = startStation(line.ledger, kBatch, {"--watch-roots", watch}, out);
    plugIn(readers[0]);
    const std::string held = readers[0].reader->reader().root();
    ASSERT_TRUE(waitForText(out, held + ": step 5 of 7 write ID: ok")) << readFile(out);
    ::kill(station, SIGTERM);
    plugIn(readers[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a few rounds of the watch
    ::unlink(readers[0].hold.c_str());
    EXPECT_EQ(waitStation(station), 0) << readFile(out);
    const std::string text = readFile(out);
    EXPECT_NE(text.find(held + ": Success " + kBatch + "-"), std::string::npos) << text;
    EXPECT_EQ(text.find(readers[1].reader->reader().root()), std::string::npos) << text;
    EXPECT_NE(text.find("Success: 1  Failure: 0\n"), std::string::npos) << text;
    EXPECT_EQ(reportOf(line.ledger).units.size(), 1u);
}

TEST(Line, WatchingStationsOnOneSqliteFile) {
    TempDir dir{"line", e2e::scratchDirectory()};
    watchALine(dir.path() + "/ledger.db", dir.path());
}

TEST(Line, WatchingStationsOnOnePostgresqlLedger) {
    TempDir dir{"line", e2e::scratchDirectory()};
    watchALine(ledgertest::sharedPgServer().createDatabase(), dir.path());
}

}  // namespace
}  // namespace station_test
