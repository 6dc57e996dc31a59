// The readers a watch takes, from a sysfs tree of the test's own: a reader on a USB port and a
// SATA disk, each with its SCSI-generic node.

#include "station/PortWatch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TempDir.h"

namespace {

using factory::station::AttachedReader;
using factory::station::usbReaders;

void makeDirs(const std::string& path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        ::mkdir(path.substr(0, slash).c_str(), 0755);
    }
    ::mkdir(path.c_str(), 0755);
}

// sysfs as the kernel lays it out: class/scsi_generic/sgN/device links to the SCSI device,
// whose USB device (when there is one) sits some directories up with idVendor and idProduct.
class FakeSysfs : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string usb = sys + "/devices/pci0000:00/usb1/1-2";
        addNode("sg0", usb + "/1-2:1.0/host4/target4:0:0/4:0:0:0", "LUMREAD ", "Factory Port    ");
        writeFile(usb + "/idVendor", "1d6b\n");
        writeFile(usb + "/idProduct", "0104\n");
        addNode("sg1", sys + "/devices/pci0000:00/ata1/host0/target0:0:0/0:0:0:0", "ATA     ",
                "SSD 860");
    }

    void addNode(const std::string& node, const std::string& scsiDevice, const std::string& vendor,
                 const std::string& model) {
        makeDirs(scsiDevice);
        writeFile(scsiDevice + "/vendor", vendor + "\n");
        writeFile(scsiDevice + "/model", model + "\n");
        const std::string classDir = sys + "/class/scsi_generic/" + node;
        makeDirs(classDir);
        ASSERT_EQ(::symlink(scsiDevice.c_str(), (classDir + "/device").c_str()), 0);
        makeDirs(dev);
        writeFile(dev + "/" + node, "");
    }

    std::vector<std::string> nodes(const std::vector<std::string>& match) {
        std::vector<std::string> found;
        for (const AttachedReader& reader : usbReaders(match, sys, dev)) {
            found.push_back(reader.port.name.substr(reader.port.name.rfind('/') + 1));
        }
        return found;
    }

    TempDir dir;
    const std::string sys = dir.path() + "/sys";
    const std::string dev = dir.path() + "/dev";
};

TEST_F(FakeSysfs, ReadersAreTakenByTheirUsbIdsOrTheirScsiText) {
    const struct {
        std::vector<std::string> match;
        std::vector<std::string> nodes;
    } cases[] = {
        {{"1d6b:0104"}, {"sg0"}},
        {{"LUMREAD"}, {"sg0"}},
        {{"Factory Port"}, {"sg0"}},
        {{"1d6b:0105"}, {}},
        {{"1d6b"}, {}},  // ids are matched whole
        {{"SSD", "1d6b:0104"}, {"sg0", "sg1"}},
        {{}, {"sg0", "sg1"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nodes(c.match), c.nodes) << (c.match.empty() ? "" : c.match[0]);
    }
}

TEST_F(FakeSysfs, AReaderShowsItsIdsAndScsiStrings) {
    const std::vector<AttachedReader> readers = usbReaders({}, sys, dev);
    ASSERT_EQ(readers.size(), 2u);
    EXPECT_EQ(readers[0].usbIds, "1d6b:0104");
    EXPECT_EQ(readers[0].scsi, "LUMREAD Factory Port");
    EXPECT_FALSE(readers[0].port.emulated);
    EXPECT_EQ(readers[1].usbIds, "") << "a SATA disk has no USB device above it";
    EXPECT_EQ(readers[1].scsi, "ATA SSD 860");
}

}  // namespace
