// Ledger allocations per second on SQLite and PostgreSQL, with 1 and 8 clients each on its own
// connection, drawing from one pool. Both engines write durably (fsync on). Prints one line per
// case: engine, clients, allocations, seconds, allocations per second (tab-separated).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Ledger.h"
#include "PgServer.h"

namespace {

using factory::ledger::Ledger;
using Clock = std::chrono::steady_clock;

// Each case runs this long or until its pool is empty.
constexpr std::chrono::seconds kCaseTime(4);
constexpr int kPool = 20000;

void fill(Ledger& ledger) {
    std::vector<std::string> serials;
    std::vector<std::string> ids;
    for (int i = 0; i < kPool; ++i) {
        char id[17];
        std::snprintf(id, sizeof id, "%016X", 0x100000u + static_cast<unsigned>(i));
        serials.push_back("BENCH-" + std::to_string(i));
        ids.emplace_back(id);
    }
    ledger.addSerials("bench", serials);
    ledger.addWriteIds("bench", ids);
}

void measure(const char* engine, const std::string& location, int clients) {
    {
        auto ledger = Ledger::open(location, Ledger::Access::CreateFile);
        ledger->init();
        fill(*ledger);
    }
    std::atomic<long> total{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    const Clock::time_point start = Clock::now();
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            try {
                auto own = Ledger::open(location);
                long drawn = 0;
                while (Clock::now() - start < kCaseTime &&
                       own->allocate("bench", "bench", "client" + std::to_string(c))) {
                    ++drawn;
                }
                total += drawn;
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
    std::printf("%s\t%d\t%ld\t%.2f\t%.0f\n", engine, clients, total.load(), seconds,
                static_cast<double>(total.load()) / seconds);
    std::fflush(stdout);
}

}  // namespace

int main() {
    try {
        char name[] = "/tmp/ledger-bench-XXXXXX";
        if (mkdtemp(name) == nullptr) {
            std::perror("ledger_bench: mkdtemp");
            return 1;
        }
        const std::string dir = name;
        for (int clients : {1, 8}) {
            measure("SQLite", dir + "/c" + std::to_string(clients) + ".db", clients);
        }
        std::filesystem::remove_all(dir);
        ledgertest::PgServer server(true);
        for (int clients : {1, 8}) {
            measure("PostgreSQL", server.createDatabase(), clients);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ledger_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
