#pragma once

#include <string>
#include <vector>

namespace factory::station {

constexpr int kStationAllProvisioned = 0;
constexpr int kStationSomeFailed = 1;
constexpr int kStationBadCommandLine = 2;
constexpr int kStationNoLedger = 3;

// factoryhost station ARGS: provisions every reader given at once. Returns the exit status.
int runStation(const std::vector<std::string>& args);

}  // namespace factory::station
