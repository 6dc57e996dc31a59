#pragma once

#include <string>
#include <vector>

namespace factory::station {

// The environment variable that holds the unlock passcode when no --passcode-file is given.
constexpr const char* kPasscodeVariable = "FACTORY_PASSCODE";

// One reader: an emulated root or a SCSI-generic node of this PC.
struct PortSpec {
    std::string name;  // the real path (of the root, or of the node); the ledger's port name
    bool emulated = false;
    std::string identity;  // what the port is: its real path, or the device number of a node
};

// The port as what it is, so that two spellings of one reader are one port. Returns an empty
// text, or what is wrong.
std::string identifyPort(const std::string& given, bool emulated, PortSpec& port);

struct StationOptions {
    std::string ledger;
    std::string batch;
    std::string station;  // default: the host name
    std::string passcodeFile;
    std::vector<PortSpec> ports;
    bool overwriteForeign = false;
    int timeoutMs = 10000;
    // Watch mode: take up every reader that appears, until stopped.
    bool watch = false;              // readers on this PC's USB ports (--watch)
    std::string watchRoots;          // emulated readers: every root under this directory
    std::vector<std::string> match;  // --match: USB ids VVVV:PPPP or SCSI vendor/model text
    int stopAfter = 0;               // end after this many readers provisioned (0: until stopped)
};

// Parses the arguments after "station". Returns an empty text, or what is wrong.
std::string parseStationOptions(const std::vector<std::string>& args, StationOptions& options);

// The passcode from the file (its first line) or from FACTORY_PASSCODE. Returns an empty text,
// or what is wrong.
std::string readPasscode(const StationOptions& options, std::string& passcode);

extern const char kStationUsageText[];

}  // namespace factory::station
