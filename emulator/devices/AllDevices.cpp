#include "DeviceRegistry.h"

// Every device model, in the order "reader-emu init" sets them up and opens are matched.
// Each model unit offers one function that returns its single instance. The list is never
// destroyed: an emulator thread may still consult it while the process exits.
namespace emu {

DeviceModel* usbPortDevice();
DeviceModel* mtdPartitionsDevice();
DeviceModel* infoPartitionDevice();
DeviceModel* memoryCardDevice();
DeviceModel* rtcDevice();
DeviceModel* framebufferDevice();
DeviceModel* scsiGenericDevice();

const std::vector<DeviceModel*>& allDevices() {
    static const std::vector<DeviceModel*>* devices = new std::vector<DeviceModel*>{
        usbPortDevice(), mtdPartitionsDevice(), infoPartitionDevice(), memoryCardDevice(),
        rtcDevice(),     framebufferDevice(),   scsiGenericDevice(),
    };
    return *devices;
}

DeviceModel* deviceFor(const std::string& readerPath) {
    for (DeviceModel* device : allDevices()) {
        if (device->serves(readerPath)) {
            return device;
        }
    }
    return nullptr;
}

DeviceModel* deviceNamed(const std::string& name) {
    for (DeviceModel* device : allDevices()) {
        if (name == device->name()) {
            return device;
        }
    }
    return nullptr;
}

}  // namespace emu
