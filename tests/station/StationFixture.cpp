/*
 * Fills a ledger, starts emulated readers, runs the station program on them and compares what each
 * reader's key partition holds with what the ledger says. A test calls fillLedger and startReaders
 * first, turns the readers into arguments with rootArgs, and then either waits for the station in
 * runStation or pairs startStation with waitStation. A reader's root directory is the key that
 * ties it to its unit in the ledger's report. Work that consists mostly of waiting for other
 * programs runs on one thread per reader, each with a slot of its own, so no locks are needed.
 */
#include "StationFixture.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <thread>

#include "HexText.h"
#include "deployment_settings.h"

namespace station_test {
namespace {

using factory::ledger::BatchReport;
using factory::ledger::Ledger;
using factory::ledger::UnitRecord;
using factory::ledger::UnitState;

// The passcode is handed to the station in its environment and so stays out of the argument list.
std::string passcodeAssignment() {
    return std::string("FACTORY_PASSCODE=") + READER_UNLOCK_PASSCODE;
}

std::vector<std::string> stationArgv(const std::string& ledger, const std::string& batch,
                                     const std::vector<std::string>& args) {
    // The program's path comes first, as execve in startStation takes the file to run from there.
    // The caller's arguments follow the fixed ones.
    std::vector<std::string> argv = {
        e2e::factoryHostPath(), "station", "--ledger", ledger, "--batch", batch};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// n in decimal, zero-padded to width digits.
std::string digits(int n, size_t width) {
    std::string text = std::to_string(n);
    // digits(7, 6) gives "000007". A number longer than width is left whole; without the
    // comparison the unsigned subtraction would wrap round to a huge count.
    return std::string(width > text.size() ? width - text.size() : 0, '0') + text;
}

}  // namespace

// For batch B24 and n = 1 this adds the serial B24-000001 and the write ID A5C3000000000001. The
// ID is 16 hex digits, thus 8 bytes. Each n gives other values, so a second call on the same batch
// needs a first beyond the numbers already used.
void fillLedger(const std::string& location, const std::string& batch, int count, int first) {
    std::unique_ptr<Ledger> ledger = Ledger::open(location, Ledger::Access::CreateFile);
    ledger->init();
    std::vector<std::string> serials;
    std::vector<std::string> writeIds;
    for (int n = first; n < first + count; ++n) {
        serials.push_back(batch + "-" + digits(n, 6));
        writeIds.push_back("A5C3" + digits(n, 12));
    }
    ledger->addSerials(batch, serials);
    ledger->addWriteIds(batch, writeIds);
}

// Stops the readers side by side. Each thread refers to its slot in this vector, so all are joined
// before the vector itself goes. A slot whose reader was moved elsewhere is empty, and resetting
// it does nothing.
Readers::~Readers() {
    std::vector<std::thread> stopping;
    for (std::unique_ptr<FactoryReader>& reader : *this) {
        stopping.emplace_back([&reader] { reader.reset(); });
    }
    for (std::thread& thread : stopping) {
        thread.join();
    }
}

// Each reader is made and started on a thread of its own: most of a start is waiting for the
// emulator's programs, and the readers have nothing in common.
Readers startReaders(int count, const std::vector<std::string>& initOptions,
                     const std::string& simScript) {
    // Full size from the start: each thread stores into slot i only and nothing moves the slots
    // meanwhile. It also keeps readers[i] the reader numbered i, whichever is ready first.
    Readers readers(static_cast<size_t>(count));
    std::vector<std::thread> starting;
    for (int i = 0; i < count; ++i) {
        starting.emplace_back([&, i] {
            std::vector<std::string> options = initOptions;
            // Reader 3 gets "8949000003 310260 ICCID1003", so its SIM data tells it from the
            // others.
            options.push_back("--sim=8949" + digits(i, 6) + " 310260 ICCID" +
                              std::to_string(1000 + i));
            auto reader = std::make_unique<FactoryReader>(options);
            // The search path or the replacement script is put in place before start().
            if (simScript.empty()) {
                reader->reader().addEnv(std::string("PATH=") + FACTORY_SCRIPTS_DIR +
                                        ":/usr/bin:/bin");
            } else {
                reader->putScript("getsim.sh", simScript);
            }
            reader->start();
            reader->detach();
            readers[static_cast<size_t>(i)] = std::move(reader);
        });
    }
    for (std::thread& thread : starting) {
        thread.join();
    }
    return readers;
}

std::vector<std::string> rootArgs(const Readers& readers, size_t first, size_t count) {
    std::vector<std::string> args;
    // i - first cannot wrap, since i starts at first, while first + count could with a very large
    // count. A first beyond the end gives no arguments.
    for (size_t i = first; i < readers.size() && i - first < count; ++i) {
        args.push_back("--root");
        args.push_back(readers[i]->reader().root());
    }
    return args;
}

e2e::RunResult runStation(const std::string& ledger, const std::string& batch,
                          const std::vector<std::string>& args) {
    return e2e::EmuReader::runCommand(stationArgv(ledger, batch, args), "", {passcodeAssignment()});
}

pid_t startStation(const std::string& ledger, const std::string& batch,
                   const std::vector<std::string>& args, const std::string& outFile) {
    const std::vector<std::string> argv = stationArgv(ledger, batch, args);
    std::vector<char*> rawArgv;
    for (const std::string& arg : argv) {
        rawArgv.push_back(const_cast<char*>(arg.c_str()));
    }
    rawArgv.push_back(nullptr);
    // Our passcode stands before the inherited variables, ahead of any FACTORY_PASSCODE among
    // them.
    std::vector<std::string> env = {passcodeAssignment()};
    for (char** entry = environ; *entry != nullptr; ++entry) {
        env.emplace_back(*entry);
    }
    // Pointers are taken only once env is complete, because a growing vector moves its strings.
    std::vector<char*> rawEnv;
    for (const std::string& assignment : env) {
        rawEnv.push_back(const_cast<char*>(assignment.c_str()));
    }
    rawEnv.push_back(nullptr);
    // Both arrays are built before the fork: other threads may be running, and the child of such a
    // process should make only simple system calls until execve. If that returns, the child ends
    // with status 127.
    pid_t pid = ::fork();
    if (pid == 0) {
        int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execve(rawArgv[0], rawArgv.data(), rawEnv.data());
        ::_exit(127);
    }
    return pid;
}

int waitStation(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    // Reports death by a signal as a shell does: SIGKILL gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

namespace {

// The serial of the key partition, and its write ID still enciphered (empty when it has none).
struct Partition {
    // The write ID in here stays empty until decipherWriteIds fills it in.
    Values values;
    std::string cipher;
};

Partition readPartition(FactoryReader& reader) {
    factory_test::KeyImage image = reader.keyImage();
    EXPECT_TRUE(image.valid) << reader.reader().root();
    Partition partition;
    const std::string& serial = image.files["serial"];
    // Cut at the first zero byte; a serial that fills the field has none and is kept whole. The
    // size check below looks at the uncut field.
    partition.values.serial = serial.substr(0, serial.find('\0'));
    EXPECT_EQ(serial.size(), factory::kSerialSize) << "the serial fills its 32-byte field";
    partition.cipher = image.files["data"];
    return partition;
}

std::string hexOf(const std::string& bytes) {
    return factory::toHex(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

// Deciphers every partition's write ID. ECB deciphers each block alone, so the whole-block
// ciphers go to openssl in one run and come back in the same places; any other is deciphered
// by itself.
void decipherWriteIds(std::vector<Partition>& partitions) {
    std::string blocks;
    for (const Partition& partition : partitions) {
        if (partition.cipher.size() % factory::kWriteIdSize == 0) {
            blocks += partition.cipher;
        }
    }
    // With two 8-byte ciphers the plain text of the second starts at byte 8. The loop below has to
    // visit the partitions in the same order as the one above, and skip the same ones.
    const std::string plain = blocks.empty() ? "" : factory_test::opensslDes(blocks, true);
    size_t at = 0;
    for (Partition& partition : partitions) {
        const std::string& cipher = partition.cipher;
        if (cipher.empty()) {
            continue;
        }
        if (cipher.size() % factory::kWriteIdSize != 0) {
            partition.values.writeId = hexOf(factory_test::opensslDes(cipher, true));
            continue;
        }
        // substr throws when it starts beyond the end. Should openssl return too little, the write
        // ID comes out short or empty, and the caller's comparison shows it.
        partition.values.writeId = hexOf(plain.substr(std::min(at, plain.size()), cipher.size()));
        at += cipher.size();
    }
}

}  // namespace

Values partitionValues(FactoryReader& reader) {
    std::vector<Partition> partitions = {readPartition(reader)};
    decipherWriteIds(partitions);
    return partitions[0].values;
}

Values ledgerValues(const BatchReport& report, const std::string& port) {
    // Stays empty when the port has no verified unit, so a failed or unfinished one does not count
    // as a match.
    Values values;
    for (const UnitRecord& unit : report.units) {
        if (unit.port == port && unit.state == UnitState::Verified) {
            values = {unit.serial, unit.writeId};
        }
    }
    return values;
}

void expectAllProvisioned(const Readers& readers, const BatchReport& report) {
    // Each partition is read on a thread of its own (fsck.cramfs runs for each).
    std::vector<Partition> partitions(readers.size());
    std::vector<std::thread> reading;
    for (size_t i = 0; i < readers.size(); ++i) {
        reading.emplace_back([&, i] { partitions[i] = readPartition(*readers[i]); });
    }
    for (std::thread& thread : reading) {
        thread.join();
    }
    decipherWriteIds(partitions);
    std::set<std::string> serials;
    std::set<std::string> writeIds;
    for (size_t i = 0; i < readers.size(); ++i) {
        const std::string& root = readers[i]->reader().root();
        const Values& held = partitions[i].values;
        // This and the length check keep a blank reader without a verified unit from passing as
        // equal, empty against empty.
        EXPECT_FALSE(held.serial.empty()) << root;
        EXPECT_EQ(held.writeId.size(), 16u) << root;
        EXPECT_EQ(held, ledgerValues(report, root))
            << root << " holds " << held.serial << " / " << held.writeId;
        // insert reports false for a value already in the set. Only the readers of this call are
        // compared with each other.
        EXPECT_TRUE(serials.insert(held.serial).second) << "serial twice: " << held.serial;
        EXPECT_TRUE(writeIds.insert(held.writeId).second) << "write ID twice: " << held.writeId;
    }
}

std::string serviceLog(FactoryReader& reader) {
    return reader.reader().readFile("/.emu/usbfactory-0.err");
}

}  // namespace station_test
