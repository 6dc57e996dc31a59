/*
 * Turns the station's command line and passcode source into checked settings before any ledger or
 * reader is opened. parseStationOptions walks the arguments once, resolves each port through
 * identifyPort, and then checks the rules that span several options. readPasscode comes after it,
 * since it needs the passcodeFile that parsing filled in. These functions report by their returned
 * text: empty means success, and anything else is a message for the operator, after which the
 * output values may be only partly set.
 */
#include "StationOptions.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>

#include "FactoryClient.h"
#include "HexText.h"

namespace factory::station {

// The default timeout and the exit statuses are written out by hand here. They repeat timeoutMs in
// StationOptions and the constants in Station.h, so change them together.
const char kStationUsageText[] =
    "usage: factoryhost station --ledger L --batch B (--root ROOT | --device /dev/sgN)...\n"
    "                           [--station NAME] [--passcode-file F] [--overwrite-foreign]\n"
    "                           [--timeout MS]\n"
    "       factoryhost station --ledger L --batch B (--watch --match M... | --watch-roots DIR)\n"
    "                           [--stop-after N] [the options above]\n"
    "  provisions every reader given at once, one worker per port: protocol version, connect,\n"
    "  unlock, serial number and write ID from the ledger (each set and read back), SIM\n"
    "  information, disconnect; every step goes to the ledger's event log.\n"
    "  --ledger L           a SQLite file or a postgresql:// URL (made by 'ledger init')\n"
    "  --batch B            the batch whose serials and write IDs are handed out\n"
    "  --root ROOT          an emulated reader (repeat for more)\n"
    "  --device /dev/sgN    a reader on this PC's USB port (repeat for more; or --sg)\n"
    "  --station NAME       the name recorded for this station (default: the host name)\n"
    "  --passcode-file F    the unlock passcode, the file's first line (default: the\n"
    "                       environment variable FACTORY_PASSCODE)\n"
    "  --overwrite-foreign  replace a serial that is not of the batch (else the reader fails)\n"
    "  --timeout MS         how long to wait for a port and each reply (default 10000)\n"
    "  --watch              provision every reader that appears on this PC's USB ports, as it\n"
    "                       appears, until SIGINT or SIGTERM (the readers in hand finish)\n"
    "  --match M            with --watch: the readers to take, by USB ids VVVV:PPPP or by\n"
    "                       text of their SCSI vendor and model (repeat for more; required)\n"
    "  --watch-roots DIR    the same for every emulated reader root under DIR whose service\n"
    "                       runs (its port socket gone: unplugged)\n"
    "  --stop-after N       end a watch after N readers provisioned\n"
    "  A reader that holds a verified serial of the batch keeps it and its write ID; a blank\n"
    "  one (serial and write ID unreadable) gets new values; one that holds anything else\n"
    "  fails and keeps it, unless --overwrite-foreign.\n"
    "  factoryhost list [--watch-roots DIR] [--match M]... shows the readers attached now.\n"
    "  exit status: 0 every reader provisioned, 1 any failed, 2 bad command line or a batch\n"
    "  the ledger does not hold, 3 the ledger cannot be reached or takes no write (no reader\n"
    "  touched); a watch: 0 when the last run of every reader provisioned it\n";

namespace {

std::string hostName() {
    // The zeroed buffer and the size less one keep a final zero byte, because gethostname need not
    // terminate a name it had to cut.
    char name[256] = {};
    if (::gethostname(name, sizeof(name) - 1) != 0 || name[0] == '\0') {
        return "station";
    }
    return name;
}

}  // namespace

// realpath needs an existing path, so a port must be present when the command line is parsed. On
// failure port is left untouched.
std::string identifyPort(const std::string& given, bool emulated, PortSpec& port) {
    char real[PATH_MAX];
    if (::realpath(given.c_str(), real) == nullptr) {
        return "station: no such port " + given;
    }
    port.name = real;
    port.emulated = emulated;
    port.identity = port.name;
    struct stat status {};
    // Two nodes with different paths can lead to one device, so a character device is known by its
    // numbers: major 21, minor 3 gives "char 21:3". That cannot equal a real path, which begins
    // with a slash. If stat fails or the node is of another type, the real path stays the
    // identity.
    if (!emulated && ::stat(real, &status) == 0 && S_ISCHR(status.st_mode)) {
        port.identity = "char " + std::to_string(major(status.st_rdev)) + ":" +
                        std::to_string(minor(status.st_rdev));
    }
    return "";
}

// Stops at the first problem. A repeated single-value option keeps its last value, while ports and
// --match texts add up.
std::string parseStationOptions(const std::vector<std::string>& args, StationOptions& options) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& option = args[i];
        if (option == "--overwrite-foreign" || option == "--watch") {
            if (option == "--watch") {
                options.watch = true;
            } else {
                options.overwriteForeign = true;
            }
            continue;
        }
        // Each name here needs its own branch below, except the three port options: the last else
        // takes whatever is left as a port path.
        const bool takesValue = option == "--ledger" || option == "--batch" || option == "--root" ||
                                option == "--device" || option == "--sg" || option == "--station" ||
                                option == "--passcode-file" || option == "--timeout" ||
                                option == "--watch-roots" || option == "--match" ||
                                option == "--stop-after";
        if (!takesValue) {
            return "station: unknown argument " + option;
        }
        // An empty value is refused like a missing one, so that the checks after the loop can read
        // an empty field as "not given".
        if (i + 1 >= args.size() || args[i + 1].empty()) {
            return "station: " + option + " needs a value";
        }
        const std::string& value = args[++i];
        if (option == "--ledger") {
            options.ledger = value;
        } else if (option == "--batch") {
            options.batch = value;
        } else if (option == "--station") {
            options.station = value;
        } else if (option == "--passcode-file") {
            options.passcodeFile = value;
        } else if (option == "--timeout") {
            unsigned long ms = 0;
            if (!parseUnsigned(value, 3600000, ms) || ms == 0) {
                return "station: --timeout takes milliseconds from 1 to 3600000";
            }
            options.timeoutMs = static_cast<int>(ms);
        } else if (option == "--watch-roots") {
            options.watchRoots = value;
        } else if (option == "--match") {
            options.match.push_back(value);
        } else if (option == "--stop-after") {
            unsigned long n = 0;
            // Zero is refused because stopAfter uses 0 for "no limit".
            if (!parseUnsigned(value, 1000000, n) || n == 0) {
                return "station: --stop-after takes a count from 1 to 1000000";
            }
            options.stopAfter = static_cast<int>(n);
        } else {
            PortSpec port;
            std::string problem = identifyPort(value, option == "--root", port);
            if (!problem.empty()) {
                return problem;
            }
            // Identities are compared, not spellings: "--root a --root ./a" is refused. The
            // station keys its running workers by identity, so a duplicate would replace an entry
            // whose thread is still running, and destroying a joinable std::thread ends the
            // program.
            for (const PortSpec& other : options.ports) {
                if (other.identity == port.identity) {
                    return "station: port " + value + " is the reader of " + other.name +
                           " (given twice)";
                }
            }
            options.ports.push_back(port);
        }
    }
    // These checks wait for the end of the loop so that the order of the options does not matter.
    if (options.ledger.empty()) {
        return "station: no --ledger";
    }
    if (options.batch.empty()) {
        return "station: no --batch";
    }
    // Each kind of source counts once, however many ports were given: two --root make 1, two
    // --root with --watch make 2.
    const int modes = !options.ports.empty() + options.watch + !options.watchRoots.empty();
    if (modes == 0) {
        return "station: no reader (--root ROOT, --device /dev/sgN, --watch or --watch-roots)";
    }
    if (modes > 1) {
        return "station: give readers (--root, --device), --watch or --watch-roots, one of them";
    }
    if (options.watch && options.match.empty()) {
        return "station: --watch needs --match (the readers' USB ids VVVV:PPPP or SCSI text), so "
               "that no other device of this PC is taken";
    }
    if (!options.match.empty() && !options.watch) {
        return "station: --match goes with --watch";
    }
    // A run over given ports ends when its workers do and does not look at stopAfter.
    if (options.stopAfter > 0 && !options.watch && options.watchRoots.empty()) {
        return "station: --stop-after goes with --watch or --watch-roots";
    }
    if (options.station.empty()) {
        options.station = hostName();
    }
    return "";
}

// A passcode file takes precedence: once one is named, the environment is not consulted, even if
// the file is empty.
std::string readPasscode(const StationOptions& options, std::string& passcode) {
    if (!options.passcodeFile.empty()) {
        std::ifstream in(options.passcodeFile);
        if (!in) {
            return "station: cannot read the passcode file " + options.passcodeFile;
        }
        std::getline(in, passcode);
        // getline drops the newline but keeps the carriage return of a file with CRLF line ends,
        // which would otherwise count as part of the passcode.
        if (!passcode.empty() && passcode.back() == '\r') {
            passcode.pop_back();
        }
    } else {
        const char* value = std::getenv(kPasscodeVariable);
        // An unset variable must be caught before the assignment, as a std::string cannot be made
        // from a null pointer. One set to nothing goes on to the length check.
        if (value == nullptr) {
            return std::string("station: no passcode: give --passcode-file F or set ") +
                   kPasscodeVariable;
        }
        passcode = value;
    }
    // Covers both sources, including an empty first line. size() counts bytes.
    if (passcode.empty() || passcode.size() > kPasscodeSize) {
        return "station: the passcode must have 1 to 8 characters";
    }
    return "";
}

}  // namespace factory::station
