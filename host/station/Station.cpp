#include "Station.h"

#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "DeviceEvents.h"
#include "EmuPortTransport.h"
#include "PortWatch.h"
#include "PortWorker.h"
#include "Progress.h"
#include "SgTransport.h"
#include "StationOptions.h"

namespace factory::station {
namespace {

constexpr int kDefaultColumns = 80;
// How often a watch looks for readers that appeared or went (and the display for a new terminal
// size), and asks the ledger what is left in the pool.
constexpr std::chrono::milliseconds kScanPause(100);
constexpr std::chrono::seconds kPoolRefresh(5);

std::atomic<bool> stopRequested{false};
std::atomic<bool> terminalResized{false};

void requestStop(int) {
    stopRequested = true;
}

void noteResize(int) {
    terminalResized = true;
}

// SIGINT and SIGTERM end a watch once the readers in hand are through.
void catchStopSignals() {
    struct sigaction action {};
    action.sa_handler = requestStop;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

// The terminal's size, or nothing when the standard output is no terminal.
bool terminalSize(int& columns, int& rows) {
    winsize size{};
    if (::isatty(STDOUT_FILENO) != 1 || ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) {
        return false;
    }
    columns = size.ws_col > 0 ? size.ws_col : kDefaultColumns;
    rows = size.ws_row;
    return true;
}

// SIGWINCH tells of a new terminal size; the main thread follows it (followResize).
void catchResize() {
    struct sigaction action {};
    action.sa_handler = noteResize;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGWINCH, &action, nullptr);
}

void followResize(Progress& progress) {
    int columns = kDefaultColumns;
    int rows = 0;
    if (terminalResized.exchange(false) && terminalSize(columns, rows)) {
        progress.resize(columns, rows);
    }
}

// Wakes the main thread when a worker is through, so that a run ends, and a watch takes up the
// reader's port again, at once rather than at its next scan.
class Finished {
  public:
    void note() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++count_;
        }
        changed_.notify_all();
    }

    // Returns when a worker finished since the last return, or after pause.
    void wait(std::chrono::milliseconds pause) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, pause, [this] { return count_ != seen_; });
        seen_ = count_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    unsigned count_ = 0;
    unsigned seen_ = 0;
};

// One reader in hand: its worker thread and how the run ended.
struct Held {
    PortSpec port;
    size_t line = 0;
    std::thread worker;
    std::atomic<bool> done{false};
    PortResult result;
};

// Takes the port for this station alone and runs the reader's steps.
void work(StationRun& run, Held& held) {
    const int timeoutMs = run.options.timeoutMs;
    std::string inUse;
    std::unique_ptr<Transport> transport;
    if (held.port.emulated) {
        auto port = std::make_unique<EmuPortTransport>(
            held.port.name, EmuPortTransport::Timeouts{timeoutMs, timeoutMs});
        if (port->claim() < 0) {
            inUse = port->error();
        }
        transport = std::move(port);
    } else {
        auto port = std::make_unique<SgTransport>(held.port.name, timeoutMs);
        if (port->open() == -EBUSY) {
            inUse = port->error();
        }
        transport = std::move(port);
    }
    held.result = provisionPort(run, held.port, held.line, *transport, inUse);
    held.done = true;
}

class Line {
  public:
    explicit Line(StationRun& run) : run_(run) {}

    // Every port given, all at once.
    void runPorts(const std::vector<PortSpec>& ports) {
        for (const PortSpec& port : ports) {
            take(port);
        }
        while (std::any_of(inHand_.begin(), inHand_.end(),
                           [](const auto& entry) { return !entry.second->done; })) {
            followResize(run_.progress);
            workerDone_.wait(kScanPause);
        }
        for (auto& entry : inHand_) {
            entry.second->worker.join();
            lastOk_[entry.first] = entry.second->result.ok;
        }
        inHand_.clear();
    }

    // Every reader that appears, until stopped.
    void watch() {
        const StationOptions& options = run_.options;
        auto poolAsked = std::chrono::steady_clock::now();
        // On the PC's USB ports a reader plugged in wakes the scan at once.
        std::unique_ptr<DeviceEvents> events;
        if (options.watch) {
            events = std::make_unique<DeviceEvents>();
        }
        for (;;) {
            followResize(run_.progress);
            reap();
            if (std::chrono::steady_clock::now() - poolAsked >= kPoolRefresh) {
                refreshPool();
                poolAsked = std::chrono::steady_clock::now();
            }
            const bool stopping =
                stopRequested || (options.stopAfter > 0 && provisioned_ >= options.stopAfter);
            if (stopping) {
                if (inHand_.empty()) {
                    return;
                }
            } else {
                const std::vector<AttachedReader> readers =
                    options.watch ? usbReaders(options.match) : emulatedReaders(options.watchRoots);
                std::set<std::string> present;
                for (const AttachedReader& reader : readers) {
                    present.insert(reader.port.identity);
                }
                // A finished reader is taken up again once it was seen unplugged. One that failed
                // may still have looked attached when its worker ended (its port goes a moment
                // after the failed transfer): its unplug is told now.
                for (auto at = finished_.begin(); at != finished_.end();) {
                    if (present.count(at->first) != 0) {
                        ++at;
                        continue;
                    }
                    if (!lastOk_[at->first]) {
                        run_.progress.unplugged(at->second);
                    }
                    at = finished_.erase(at);
                }
                for (const AttachedReader& reader : readers) {
                    const std::string& id = reader.port.identity;
                    if (inHand_.count(id) == 0 && finished_.count(id) == 0) {
                        take(reader.port);
                    }
                }
            }
            if (events) {
                events->wait(kScanPause);
            } else {
                workerDone_.wait(kScanPause);
            }
        }
    }

    // Whether the last run of every reader provisioned it.
    bool allProvisioned() const {
        return std::all_of(lastOk_.begin(), lastOk_.end(),
                           [](const auto& entry) { return entry.second; });
    }

  private:
    // A ledger that cannot be asked now shows the count of the station's own draws meanwhile.
    void refreshPool() {
        try {
            const int64_t left =
                run_.ledger.with([&](ledger::Ledger& l) { return l.poolLeft(run_.options.batch); });
            run_.progress.setPoolLeft(left);
        } catch (const std::exception&) {
        }
    }

    void take(const PortSpec& port) {
        auto held = std::make_unique<Held>();
        held->port = port;
        held->line = run_.progress.add(port.name);
        Held& ref = *held;
        inHand_[port.identity] = std::move(held);
        // The stop and resize signals go to this thread only: a worker's request is never
        // interrupted.
        sigset_t stop;
        sigset_t before;
        sigemptyset(&stop);
        sigaddset(&stop, SIGINT);
        sigaddset(&stop, SIGTERM);
        sigaddset(&stop, SIGWINCH);
        ::pthread_sigmask(SIG_BLOCK, &stop, &before);
        ref.worker = std::thread([this, &ref] {
            work(run_, ref);
            workerDone_.note();
        });
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }

    // The readers whose worker is through. One that failed and is gone was unplugged: it is
    // taken up again when it appears; any other waits until it was unplugged.
    void reap() {
        for (auto at = inHand_.begin(); at != inHand_.end();) {
            Held& held = *at->second;
            if (!held.done) {
                ++at;
                continue;
            }
            held.worker.join();
            lastOk_[at->first] = held.result.ok;
            provisioned_ += held.result.ok;
            if (!held.result.ok && !attached(held.port)) {
                run_.progress.unplugged(held.line);
            } else {
                finished_[at->first] = held.line;
            }
            at = inHand_.erase(at);
        }
    }

    StationRun& run_;
    Finished workerDone_;
    std::map<std::string, std::unique_ptr<Held>> inHand_;
    std::map<std::string, size_t> finished_;  // identity: line on the display
    std::map<std::string, bool> lastOk_;
    int provisioned_ = 0;
};

int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

int runStation(const std::vector<std::string>& args) {
    StationOptions options;
    std::string problem = parseStationOptions(args, options);
    std::string passcode;
    if (problem.empty()) {
        problem = readPasscode(options, passcode);
    }
    if (!problem.empty()) {
        std::fprintf(stderr, "factoryhost: %s\n%s", problem.c_str(), kStationUsageText);
        return kStationBadCommandLine;
    }

    // The ledger, its schema, the batch and a first write (the station's start in the event
    // log): without them no reader is touched.
    std::unique_ptr<ledger::Ledger> book;
    ProgressHeader header{options.batch, options.station, 0};
    try {
        book = ledger::Ledger::open(options.ledger);
        book->checkSchema();
        book->checkBatch(options.batch);
        header.poolLeft = book->poolLeft(options.batch);
        ledger::Event start;
        start.batch = options.batch;
        start.station = options.station;
        start.step = "station";
        start.ok = true;
        start.message = "station started";
        book->logEvent(start);
    } catch (const ledger::LedgerRefused& error) {
        std::fprintf(stderr, "factoryhost: station: batch %s: %s\n", options.batch.c_str(),
                     error.what());
        return kStationBadCommandLine;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "factoryhost: station: cannot use the ledger %s: %s\n",
                     ledger::displayName(options.ledger).c_str(), error.what());
        return kStationNoLedger;
    }

    int columns = kDefaultColumns;
    int rows = 0;
    const bool terminal = terminalSize(columns, rows);
    const int64_t began = steadyMs();
    Progress progress(stdout, terminal, columns, rows, header, kStepCount,
                      [began] { return steadyMs() - began; });
    SharedLedger shared(*book);
    StationRun run{shared, progress, options, passcode};

    if (terminal) {
        catchResize();
    }
    progress.begin();
    Line line(run);
    if (options.watch || !options.watchRoots.empty()) {
        catchStopSignals();
        line.watch();
    } else {
        line.runPorts(options.ports);
    }
    progress.end();
    return line.allProvisioned() ? kStationAllProvisioned : kStationSomeFailed;
}

}  // namespace factory::station
