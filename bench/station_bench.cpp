// Units per minute of the factory station for 1, 8 and 32 emulated readers, against 1, 8 and 32
// times the time of one reader's steps done bare (the same requests from one FactoryClient, no
// ledger, no threads), measured in alternating rounds of one run. Prints one line per figure:
//   READERS<TAB>STATION_MS<TAB>BARE_MS<TAB>N_TIMES_BARE_MS<TAB>UNITS_PER_MINUTE
//
//   bench_station EMU USBFACTORY FACTORYHOST SCRIPTS_DIR WORK_DIR [ROUNDS]

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "EmuPortTransport.h"
#include "FactoryClient.h"
#include "Ledger.h"
#include "deployment_settings.h"

// Times a station program provisioning 1, 8 and 32 emulated readers, beside one client doing a
// single reader's steps directly. main sets up all the readers first and leaves a service running
// in each for the whole run. Each round then times bareProvision on reader 0 and the station once
// per reader count, each time with a fresh batch in one ledger file that this program fills and
// the station opens by its path. The first failure ends the rounds; the services are then stopped,
// and medians are printed only if every step succeeded.
extern char** environ;

namespace {

using factory::FactoryClient;
using factory::ledger::Ledger;

constexpr int kReaderCounts[] = {1, 8, 32};
// Must be at least the largest entry of kReaderCounts, because main indexes the list of roots up
// to that count.
constexpr int kMostReaders = 32;

double nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// With the default five rounds this is the third smallest time, so one or two slow rounds do not
// move it far.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
    std::vector<std::string> env(extraEnv);
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        // The length includes the equals sign, so a name matches only as a whole: an extra
        // "PATH=/x" replaces an inherited "PATH=/bin" (5 characters compared) but not
        // "PATHEXT=...".
        const size_t nameLength = equals == nullptr ? 0 : static_cast<size_t>(equals - *entry) + 1;
        const bool replaced = std::any_of(extraEnv.begin(), extraEnv.end(), [&](const auto& e) {
            return e.compare(0, nameLength, *entry, nameLength) == 0;
        });
        if (!replaced) {
            env.emplace_back(*entry);
        }
    }
    // These pointers borrow from argv and env, which outlive the fork. execve does not write
    // through them, so casting away const does no harm.
    std::vector<char*> rawArgs, rawEnv;
    for (const std::string& a : argv) {
        rawArgs.push_back(const_cast<char*>(a.c_str()));
    }
    for (const std::string& e : env) {
        rawEnv.push_back(const_cast<char*>(e.c_str()));
    }
    rawArgs.push_back(nullptr);
    rawEnv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        // Drops the programs' output, which keeps stdout free for the tab-separated figures.
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execve(rawArgs[0], rawArgs.data(), rawEnv.data());
        ::_exit(127);
    }
    return pid;
}

int finish(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    // A death by signal is reported as 128 plus its number, so it can never pass for the 0 that
    // callers test for.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string digits(int n, size_t width) {
    std::string text = std::to_string(n);
    // The comparison keeps the unsigned subtraction from wrapping when the number is wider than
    // asked: digits(42, 6) gives 000042, digits(12345, 3) gives 12345 uncut.
    return std::string(width > text.size() ? width - text.size() : 0, '0') + text;
}

// A new batch of count values; every value of the run is distinct (next numbers them).
void addBatch(Ledger& ledger, const std::string& batch, int count, int& next) {
    std::vector<std::string> serials, writeIds;
    // next is the caller's counter and carries on from batch to batch, which keeps the values
    // distinct across the whole run.
    for (int i = 0; i < count; ++i, ++next) {
        serials.push_back("BENCH-" + digits(next, 8));
        // Two letters and 14 digits make 16 characters, all of them valid hexadecimal digits.
        writeIds.push_back("BE" + digits(next, 14));
    }
    ledger.addSerials(batch, serials);
    ledger.addWriteIds(batch, writeIds);
}

// One reader's steps as the station does them, straight from one client. Returns the name of
// the step that failed, or an empty text.
std::string bareProvision(const std::string& root, int n) {
    // Port and client are made anew on each call, so their setup counts towards the bare time.
    factory::EmuPortTransport port(root);
    FactoryClient client(port);
    // The text fills the first 13 bytes and zeros fill the rest up to kSerialSize, so the whole
    // record can be compared on reading back.
    std::vector<uint8_t> serial(factory::kSerialSize, 0);
    const std::string text = "BARE-" + digits(n, 8);
    std::copy(text.begin(), text.end(), serial.begin());
    std::vector<uint8_t> record(factory::kWriteIdRecordSize, 0);
    // Changes the record from round to round; the byte wraps after 256 rounds.
    record[0] = static_cast<uint8_t>(n);
    if (client.version(1).kind != factory::Reply::Payload) {
        return "version";
    }
    if (!client.connect(1).ok() || !client.unlock(READER_UNLOCK_PASSCODE).ok()) {
        return "connect and unlock";
    }
    // The first read only has to get some reply, whatever its kind. The write is then proved by
    // reading back the same bytes, and || stops at the first step that fails.
    if (client.getSerial().kind == factory::Reply::NoReply || !client.setSerial(serial).ok() ||
        client.getSerial().payload != serial) {
        return "serial";
    }
    if (!client.setWriteId(record).ok() || client.getWriteId().payload != record) {
        return "write ID";
    }
    if (!client.sim().ok() || !client.connect(0).ok()) {
        return "SIM and disconnect";
    }
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr,
                     "usage: bench_station EMU USBFACTORY FACTORYHOST SCRIPTS_DIR WORK_DIR "
                     "[ROUNDS]\n");
        return 2;
    }
    const std::string emu = argv[1], usbfactory = argv[2], host = argv[3], scripts = argv[4],
                      work = argv[5];
    const int rounds = argc > 6 ? std::atoi(argv[6]) : 5;

    std::vector<std::string> roots;
    std::vector<pid_t> services;
    for (int i = 0; i < kMostReaders; ++i) {
        roots.push_back(work + "/reader" + std::to_string(i));
        // Init runs to its end before the service starts on the same root. The padded index gives
        // each reader a SIM number of its own: reader 3 gets 8949000003.
        if (finish(spawn({emu, "init", roots.back(), "--sim=8949" + digits(i, 6) + " 310260 X"},
                         {})) != 0) {
            std::fprintf(stderr, "bench_station: reader-emu init failed\n");
            return 1;
        }
        services.push_back(spawn({emu, "run", roots.back(), "--", usbfactory},
                                 {"PATH=" + scripts + ":/usr/bin:/bin"}));
    }
    const std::string location = work + "/ledger.db";
    std::unique_ptr<Ledger> ledger = Ledger::open(location, Ledger::Access::CreateFile);
    ledger->init();

    int next = 0;
    bool ok = true;
    std::vector<double> bare;
    // One list of times per reader count, in the order of kReaderCounts, with one entry per round.
    std::vector<std::vector<double>> station(std::size(kReaderCounts));
    for (int round = 0; round < rounds && ok; ++round) {
        double start = nowMs();
        const std::string failed = bareProvision(roots[0], round);
        bare.push_back(nowMs() - start);
        if (!failed.empty()) {
            std::fprintf(stderr, "bench_station: bare steps failed at %s\n", failed.c_str());
            ok = false;
        }
        for (size_t c = 0; c < std::size(kReaderCounts) && ok; ++c) {
            const int n = kReaderCounts[c];
            // Round and reader count together make the name unique: round 2 with 8 readers is
            // R2N8.
            const std::string batch = "R" + std::to_string(round) + "N" + std::to_string(n);
            addBatch(*ledger, batch, n, next);
            std::vector<std::string> args = {host,        "station", "--ledger",
                                             location,    "--batch", batch,
                                             "--station", "bench",   "--overwrite-foreign"};
            for (int i = 0; i < n; ++i) {
                // Smaller counts reuse the first n readers, so reader 0 takes part in every run.
                args.insert(args.end(), {"--root", roots[i]});
            }
            // The batch is already in the ledger at this point, so filling it is not timed;
            // starting the station process and waiting for its exit are.
            start = nowMs();
            ok = finish(spawn(args, {std::string("FACTORY_PASSCODE=") + READER_UNLOCK_PASSCODE})) ==
                 0;
            if (!ok) {
                std::fprintf(stderr, "bench_station: the station failed on %d readers\n", n);
            }
            station[c].push_back(nowMs() - start);
        }
    }
    // Reached after a failed round too, so the services do not outlive the rounds. finish reaps
    // each one after its signal.
    for (pid_t service : services) {
        ::kill(service, SIGTERM);
        finish(service);
    }
    if (!ok) {
        std::fprintf(stderr, "bench_station: a provisioning run failed\n");
        return 1;
    }
    const double bareMs = median(bare);
    for (size_t c = 0; c < std::size(kReaderCounts); ++c) {
        const int n = kReaderCounts[c];
        const double ms = median(station[c]);
        // The fourth column is the time of n readers done bare one after another. With 8 readers,
        // 2000 ms for the station and 500 ms bare, it prints 4000.0, and 8 * 60000 / 2000 gives
        // 240 units per minute.
        std::printf("%d\t%.1f\t%.1f\t%.1f\t%.0f\n", n, ms, bareMs, n * bareMs, n * 60000.0 / ms);
    }
    return 0;
}
