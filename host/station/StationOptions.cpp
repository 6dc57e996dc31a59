#include "StationOptions.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "FactoryClient.h"
#include "HexText.h"

namespace factory::station {

const char kStationUsageText[] =
    "usage: factoryhost station --ledger L --batch B (--root ROOT | --device /dev/sgN)...\n"
    "                           [--station NAME] [--passcode-file F] [--overwrite-foreign]\n"
    "                           [--timeout MS]\n"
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
    "  A reader that holds a verified serial of the batch keeps it and its write ID.\n"
    "  exit status: 0 every reader provisioned, 1 any failed, 2 bad command line or a batch\n"
    "  the ledger does not hold, 3 the ledger cannot be reached (no reader touched)\n";

namespace {

std::string hostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof(name) - 1) != 0 || name[0] == '\0') {
        return "station";
    }
    return name;
}

}  // namespace

std::string parseStationOptions(const std::vector<std::string>& args, StationOptions& options) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& option = args[i];
        if (option == "--overwrite-foreign") {
            options.overwriteForeign = true;
            continue;
        }
        const bool takesValue = option == "--ledger" || option == "--batch" || option == "--root" ||
                                option == "--device" || option == "--sg" || option == "--station" ||
                                option == "--passcode-file" || option == "--timeout";
        if (!takesValue) {
            return "station: unknown argument " + option;
        }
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
        } else {
            for (const PortSpec& port : options.ports) {
                if (port.name == value) {
                    return "station: port " + value + " given twice";
                }
            }
            options.ports.push_back({value, option == "--root"});
        }
    }
    if (options.ledger.empty()) {
        return "station: no --ledger";
    }
    if (options.batch.empty()) {
        return "station: no --batch";
    }
    if (options.ports.empty()) {
        return "station: no reader (--root ROOT or --device /dev/sgN)";
    }
    if (options.station.empty()) {
        options.station = hostName();
    }
    return "";
}

std::string readPasscode(const StationOptions& options, std::string& passcode) {
    if (!options.passcodeFile.empty()) {
        std::ifstream in(options.passcodeFile);
        if (!in) {
            return "station: cannot read the passcode file " + options.passcodeFile;
        }
        std::getline(in, passcode);
        if (!passcode.empty() && passcode.back() == '\r') {
            passcode.pop_back();
        }
    } else {
        const char* value = std::getenv(kPasscodeVariable);
        if (value == nullptr) {
            return std::string("station: no passcode: give --passcode-file F or set ") +
                   kPasscodeVariable;
        }
        passcode = value;
    }
    if (passcode.empty() || passcode.size() > kPasscodeSize) {
        return "station: the passcode must have 1 to 8 characters";
    }
    return "";
}

}  // namespace factory::station
