// The key partition on flash through power cuts: the power goes at every step of a serial write
// and of a write-ID write (each shell command, each erase, a sweep of cut points through the raw
// writes of dd and of the store itself); after a reboot the service answers each value old or
// new, never lost, and the value not written is untouched. Then two faults in one write, and the
// same writes on NAND, NOR and RAM.

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "FactoryFixture.h"
#include "KeyFlashLayout.h"

namespace factory_test {
namespace {

using factory::Reply;

const std::string kOldSerial = "OLD-SERIAL-0123456789-ABCDEFGHIJ";
const std::string kNewSerial = "NEW-SERIAL-9876543210-ZYXWVUTSRQ";
const Bytes kOldId = {1, 2, 3, 4, 5, 6, 7, 8};
const Bytes kNewId = {0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x96, 0x87};

struct Values {
    std::string serial;  // empty when get-serial failed
    Bytes id;            // empty when get-writeid failed
};

Values readValues(FactoryReader& device) {
    Values values;
    Reply serial = device.client().getSerial();
    if (serial.kind == Reply::Payload) {
        values.serial = textOf(serial.payload);
    }
    Reply id = device.client().getWriteId();
    if (id.kind == Reply::Payload && id.payload.size() >= kOldId.size()) {
        values.id.assign(id.payload.begin(), id.payload.begin() + kOldId.size());
    }
    return values;
}

Reply writeValue(FactoryReader& device, bool serial) {
    return serial ? device.client().setSerial(bytesOf(kNewSerial))
                  : device.client().setWriteId(writeIdRecord(kNewId, 5));
}

// Where the power goes. The commands of a write: rm, mount, cp, mkcramfs, dd, cmp, umount. The
// erases: the spare block (the old image kept), block 0, the spare block (the new image). The
// store's own raw writes: the old image into the spare (4096 bytes), then the new one.
std::vector<std::string> cutPoints() {
    std::vector<std::string> cuts;
    for (int n = 1; n <= 7; ++n) {
        cuts.push_back("power cut command " + std::to_string(n));
    }
    for (int n = 1; n <= 3; ++n) {
        cuts.push_back("power cut erase " + std::to_string(n));
    }
    for (int bytes : {0, 1, 100, 175, 176, 4095}) {
        cuts.push_back("power cut dd " + std::to_string(bytes));
        cuts.push_back("power cut write " + std::to_string(bytes));
    }
    cuts.push_back("power cut write " + std::to_string(4096 + 100));
    return cuts;
}

struct CutCase {
    bool serial;  // set-serial, else set-writeid
    std::string cut;
};

std::vector<CutCase> cutCases() {
    std::vector<CutCase> cases;
    for (bool serial : {true, false}) {
        for (const std::string& cut : cutPoints()) {
            cases.push_back({serial, cut});
        }
    }
    return cases;
}

class PowerCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(PowerCut, EachValueIsOldOrNewAfterTheReboot) {
    const CutCase& c = GetParam();
    FactoryReader device({"--serial=" + kOldSerial, "--writeid=0102030405060708"});
    device.start();
    device.reader().setFaults(c.cut + "\n");
    Reply reply = writeValue(device, c.serial);
    device.reapCutOff();
    device.reader().setFaults("");
    // Every cut point lies inside the write: the service never replies.
    EXPECT_EQ(reply.kind, Reply::NoReply) << c.cut << ": the cut was not reached";
    ASSERT_EQ(device.reader().emu("reboot").status, 0);
    EXPECT_FALSE(device.reader().exists("/tmp/key.img")) << "the reboot left /tmp";

    device.start();
    const Values values = readValues(device);
    if (c.serial) {
        EXPECT_TRUE(values.serial == kOldSerial || values.serial == kNewSerial)
            << c.cut << ": serial " << values.serial;
        EXPECT_EQ(values.id, kOldId) << c.cut << ": the write ID";
    } else {
        EXPECT_TRUE(values.id == kOldId || values.id == kNewId) << c.cut << ": write ID lost";
        EXPECT_EQ(values.serial, kOldSerial) << c.cut << ": the serial";
    }
    // The partition then takes a write as ever.
    ASSERT_TRUE(writeValue(device, !c.serial).ok()) << c.cut;
    const Values after = readValues(device);
    EXPECT_EQ(after.serial.empty(), false) << c.cut;
    EXPECT_EQ(after.id.empty(), false) << c.cut;
}

INSTANTIATE_TEST_SUITE_P(Sweep, PowerCut, ::testing::ValuesIn(cutCases()),
                         [](const ::testing::TestParamInfo<CutCase>& row) {
                             std::string name = row.param.serial ? "serial_" : "writeid_";
                             for (char ch : row.param.cut.substr(10)) {
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             }
                             return name;
                         });

// A torn raw write, then the put-back of the old content failing too: the write answers -1, the
// partition holds no image, and the spare copy gives both old values back at the next read.
TEST(PowerCutTwoFaults, TornWriteAndFailedRollBackLoseNothing) {
    for (bool serial : {true, false}) {
        FactoryReader device({"--serial=" + kOldSerial, "--writeid=0102030405060708"});
        device.start();
        // The service's first raw write keeps the spare copy; its second is the rollback.
        device.reader().setFaults("command dd cut 100\nmtd write-fail 2\n");
        Reply reply = writeValue(device, serial);
        ASSERT_EQ(reply.kind, Reply::Result);
        EXPECT_EQ(reply.result, -1);
        device.reader().setFaults("");
        EXPECT_FALSE(device.keyImage().valid) << "the rollback was not made to fail";
        const Values values = readValues(device);
        EXPECT_EQ(values.serial, kOldSerial) << serial;
        EXPECT_EQ(values.id, kOldId) << serial;
        EXPECT_TRUE(device.keyImage().valid) << "block 0 not restored from the spare";
    }
}

// The same writes on each kind of flash: a write, a write of the other value, and a power cut in
// the middle of a third.
TEST(FlashKinds, WritesAndAPowerCutOnNandNorAndRam) {
    for (const char* kind : {"nand", "nor", "ram"}) {
        FactoryReader device({std::string("--flash=") + kind, "--serial=" + kOldSerial,
                              "--writeid=0102030405060708"});
        device.start();
        ASSERT_TRUE(writeValue(device, true).ok()) << kind;
        ASSERT_TRUE(writeValue(device, false).ok()) << kind;
        Values values = readValues(device);
        EXPECT_EQ(values.serial, kNewSerial) << kind;
        EXPECT_EQ(values.id, kNewId) << kind;
        const std::string partition = device.keyPartition();
        EXPECT_EQ(partition.compare(partition.size() - kKeyEraseBlock, keyImageLength(partition),
                                    partition, 0, keyImageLength(partition)),
                  0)
            << kind << ": the spare block does not follow the image";

        device.reader().setFaults("power cut dd 100\n");
        writeValue(device, true);
        device.reapCutOff();
        device.reader().setFaults("");
        ASSERT_EQ(device.reader().emu("reboot").status, 0);
        device.start();
        values = readValues(device);
        EXPECT_EQ(values.serial, kNewSerial) << kind;
        EXPECT_EQ(values.id, kNewId) << kind;
    }
}

// A mount that exits 0 without mounting shows no other file although the kept image holds it:
// the write fails rather than drop the other value.
TEST(MountWithoutMounting, OtherValueIsNeverDropped) {
    for (bool serial : {true, false}) {
        FactoryReader device({"--serial=" + kOldSerial, "--writeid=0102030405060708"});
        device.start();
        device.reader().setFaults("command mount exit 0\n");
        Reply reply = writeValue(device, serial);
        device.reader().setFaults("");
        ASSERT_EQ(reply.kind, Reply::Result) << serial;
        EXPECT_EQ(reply.result, -1) << serial;
        const Values values = readValues(device);
        EXPECT_EQ(values.serial, kOldSerial) << serial;
        EXPECT_EQ(values.id, kOldId) << serial;
    }
}

}  // namespace
}  // namespace factory_test
