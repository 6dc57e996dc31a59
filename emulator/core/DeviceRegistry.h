#pragma once

#include <string>
#include <vector>

#include "DeviceModel.h"

namespace emu {

// Every device model of the emulator, in the order they are asked (devices/AllDevices.cpp).
const std::vector<DeviceModel*>& allDevices();

// The model that serves a reader path, or null.
DeviceModel* deviceFor(const std::string& readerPath);
// The model with a name, or null.
DeviceModel* deviceNamed(const std::string& name);

}  // namespace emu
