#pragma once

#include <string>
#include <vector>

namespace factory::station {

// The environment variable that holds the unlock passcode when no --passcode-file is given.
constexpr const char* kPasscodeVariable = "FACTORY_PASSCODE";

// One reader: an emulated root or a SCSI-generic node of this PC.
struct PortSpec {
    std::string name;  // as given on the command line; the ledger's port name
    bool emulated = false;
};

struct StationOptions {
    std::string ledger;
    std::string batch;
    std::string station;  // default: the host name
    std::string passcodeFile;
    std::vector<PortSpec> ports;
    bool overwriteForeign = false;
    int timeoutMs = 10000;
};

// Parses the arguments after "station". Returns an empty text, or what is wrong.
std::string parseStationOptions(const std::vector<std::string>& args, StationOptions& options);

// The passcode from the file (its first line) or from FACTORY_PASSCODE. Returns an empty text,
// or what is wrong.
std::string readPasscode(const StationOptions& options, std::string& passcode);

extern const char kStationUsageText[];

}  // namespace factory::station
