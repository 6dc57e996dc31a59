#include "Station.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <thread>

#include "EmuPortTransport.h"
#include "PortWorker.h"
#include "Progress.h"
#include "SgTransport.h"
#include "StationOptions.h"

namespace factory::station {
namespace {

constexpr int kDefaultColumns = 80;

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

std::unique_ptr<Transport> transportFor(const PortSpec& port, int timeoutMs) {
    if (port.emulated) {
        return std::make_unique<EmuPortTransport>(port.name,
                                                  EmuPortTransport::Timeouts{timeoutMs, timeoutMs});
    }
    return std::make_unique<SgTransport>(port.name, timeoutMs);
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

    // The ledger and the batch first: without them no reader is touched.
    std::unique_ptr<ledger::Ledger> book;
    try {
        book = ledger::Ledger::open(options.ledger);
        book->checkSchema();
        book->checkBatch(options.batch);
    } catch (const ledger::LedgerRefused& error) {
        std::fprintf(stderr, "factoryhost: station: batch %s: %s\n", options.batch.c_str(),
                     error.what());
        return kStationBadCommandLine;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "factoryhost: station: cannot use the ledger %s: %s\n",
                     ledger::displayName(options.ledger).c_str(), error.what());
        return kStationNoLedger;
    }

    std::vector<std::string> names;
    for (const PortSpec& port : options.ports) {
        names.push_back(port.name);
    }
    int columns = kDefaultColumns;
    int rows = 0;
    // The block of port lines is redrawn in place only when it fits on the screen with the
    // totals line and the prompt; else each finished step gets a line.
    const bool terminal =
        terminalSize(columns, rows) && names.size() + 2 <= static_cast<size_t>(rows);
    Progress progress(stdout, terminal, columns, names, kStepCount);
    SharedLedger shared(*book);
    StationRun run{shared, progress, options, passcode};

    progress.begin();
    std::vector<char> provisioned(options.ports.size(), 0);
    std::vector<std::thread> workers;
    for (size_t i = 0; i < options.ports.size(); ++i) {
        workers.emplace_back([&run, &provisioned, &options, i] {
            std::unique_ptr<Transport> transport =
                transportFor(options.ports[i], options.timeoutMs);
            provisioned[i] = provisionPort(run, i, *transport);
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    progress.end();
    for (char ok : provisioned) {
        if (!ok) {
            return kStationSomeFailed;
        }
    }
    return kStationAllProvisioned;
}

}  // namespace factory::station
