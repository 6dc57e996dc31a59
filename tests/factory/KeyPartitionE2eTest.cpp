// The serial number and the write ID through usbfactory, stored in a real cramfs image on the
// emulated key partition and checked with fsck.cramfs and the openssl command line.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <thread>

#include "FactoryFixture.h"
#include "KeyFlashLayout.h"
#include "deployment_settings.h"

namespace factory_test {
namespace {

using factory::Reply;

// This fills the 32-byte field exactly, so it can be read back without padding.
const std::string kOldSerial = "OLD-SERIAL-0123456789-ABCDEFGHIJ";  // 32 characters
// The hex text goes to the emulator's init and kOldId is compared with replies, so the two must
// describe the same 8 bytes.
const std::string kOldWriteId = "0102030405060708";
const Bytes kOldId = {1, 2, 3, 4, 5, 6, 7, 8};

// Repeats the alphabet: serialOf(32) runs from A to Z and on to F. It starts with A and kOldSerial
// with O, so a serial that reverted to the old one is easy to tell apart.
std::string serialOf(size_t length) {
    std::string serial;
    for (size_t i = 0; i < length; ++i) {
        serial += static_cast<char>('A' + i % 26);
    }
    return serial;
}

// All rows use one device, so each write also has to replace the serial of the row before,
// including a longer one by a shorter one. Length 0 must leave an empty file, not a missing one.
TEST_F(FactoryTest, SerialNumbersOfEveryLengthAreStoredAsSent) {
    const struct {
        size_t length;
        bool readable;  // a serial shorter than 32 bytes cannot be read back
    } cases[] = {{32, true}, {20, false}, {40, true}, {0, false}, {33, true}};
    for (const auto& c : cases) {
        const std::string serial = serialOf(c.length);
        Reply set = device.client().setSerial(bytesOf(serial));
        ASSERT_EQ(set.kind, Reply::Result) << c.length;
        EXPECT_EQ(set.result, 0) << c.length;
        KeyImage image = device.keyImage();
        ASSERT_TRUE(image.valid) << c.length;
        // The count is checked before operator[] is used, because that would insert an empty
        // entry, and in the length 0 row a missing file would then pass as an empty one.
        EXPECT_EQ(image.files.count("serial"), 1u);
        EXPECT_EQ(image.files["serial"], serial) << "stored exactly as sent";
        EXPECT_EQ(image.files.count("data"), 0u);

        Reply get = device.client().getSerial();
        if (c.readable) {
            ASSERT_EQ(get.kind, Reply::Payload) << c.length;
            // A read returns at most 32 bytes: the 40-byte serial is stored whole but comes back
            // as its first 32.
            EXPECT_EQ(textOf(get.payload), serial.substr(0, 32));
        } else {
            ASSERT_EQ(get.kind, Reply::Result) << c.length;
            EXPECT_EQ(get.result, -1);
        }
        EXPECT_TRUE(device.keysUnmounted()) << c.length;
    }
}

TEST_F(FactoryTest, RawSerialBytesRoundTrip) {
    Bytes serial(32);
    for (size_t i = 0; i < serial.size(); ++i) {
        // The first byte is 0 and the fifth is 148, so code that treated the serial as text would
        // cut it at once. As 37 is odd, no value repeats within the 32 bytes, and a shifted or
        // swapped byte shows.
        serial[i] = static_cast<uint8_t>(i * 37);  // NULs and high bytes included
    }
    ASSERT_TRUE(device.client().setSerial(serial).ok());
    Reply get = device.client().getSerial();
    ASSERT_EQ(get.kind, Reply::Payload);
    EXPECT_EQ(get.payload, serial);
}

// Only the 8 ID bytes reach the partition, as one DES block. The other 1040 bytes of the record
// are kept in the service's memory, so the same read gives a different record before and after a
// restart.
TEST_F(FactoryTest, WriteIdIsStoredEncipheredAndReadBackWithItsCompanions) {
    const Bytes id = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
    const Bytes record = writeIdRecord(id, 9);
    ASSERT_TRUE(device.client().setWriteId(record).ok());

    KeyImage image = device.keyImage();
    ASSERT_TRUE(image.valid);
    ASSERT_EQ(image.files.count("data"), 1u);
    const std::string data = image.files["data"];
    EXPECT_EQ(data.size(), 8u);
    EXPECT_NE(data, textOf(id)) << "the write ID is stored in clear";
    // The openssl command line serves as an independent reference, in both directions, so a cipher
    // mistake shared by the service's writing and reading cannot hide.
    EXPECT_EQ(data, opensslDes(textOf(id)));
    EXPECT_EQ(opensslDes(data, true), textOf(id));
    EXPECT_TRUE(device.keysUnmounted());

    Reply get = device.client().getWriteId();
    ASSERT_EQ(get.kind, Reply::Payload);
    // Same run as the write, so the companions must come back along with the ID deciphered from
    // the partition.
    EXPECT_EQ(get.payload, record);

    // The companions live only in the service: after a restart they are zero.
    device.stop();
    device.start();
    get = device.client().getWriteId();
    ASSERT_EQ(get.kind, Reply::Payload);
    // Zero-filled to the full record size, with the ID copied over the first 8 bytes.
    Bytes expected(factory::kWriteIdRecordSize, 0);
    std::copy(id.begin(), id.end(), expected.begin());
    EXPECT_EQ(get.payload, expected);
}

// Each write produces a new image and has to carry the other file over. In both orders the last
// write replaces an earlier value of its own file, so a stale value and a lost neighbour are both
// noticed.
TEST(KeyPartition, BothFilesSurviveWritesInEitherOrder) {
    const Bytes id = {0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x23, 0x45, 0x67};
    const std::string serial = serialOf(32);
    for (bool serialFirst : {true, false}) {
        // A new reader for each order, so the second order also starts from a blank partition.
        FactoryReader device;
        device.start();
        auto& client = device.client();
        if (serialFirst) {
            ASSERT_TRUE(client.setSerial(bytesOf("first serial, overwritten later")).ok());
            ASSERT_TRUE(client.setWriteId(writeIdRecord(id, 1)).ok());
            ASSERT_TRUE(client.setSerial(bytesOf(serial)).ok());
        } else {
            ASSERT_TRUE(client.setWriteId(writeIdRecord({9, 9, 9, 9, 9, 9, 9, 9}, 2)).ok());
            ASSERT_TRUE(client.setSerial(bytesOf(serial)).ok());
            ASSERT_TRUE(client.setWriteId(writeIdRecord(id, 1)).ok());
        }
        KeyImage image = device.keyImage();
        ASSERT_TRUE(image.valid);
        EXPECT_EQ(image.files["serial"], serial) << "serial first: " << serialFirst;
        EXPECT_EQ(image.files["data"], opensslDes(textOf(id))) << "serial first: " << serialFirst;
        Reply getSerial = client.getSerial();
        ASSERT_EQ(getSerial.kind, Reply::Payload);
        EXPECT_EQ(textOf(getSerial.payload), serial);
        Reply getId = client.getWriteId();
        ASSERT_EQ(getId.kind, Reply::Payload);
        // In the serial-first order a serial was written after this record, so the companions must
        // also survive a write of the other file.
        EXPECT_EQ(getId.payload, writeIdRecord(id, 1));
        EXPECT_TRUE(device.keysUnmounted());
    }
}

// init takes the serial as the 32-byte field the device reads: shorter text NUL-padded, longer
// text refused.
TEST(KeyPartition, InitPadsTheSerialToItsFieldAndRefusesALongerOne) {
    FactoryReader device({"--serial=SN0001"});
    device.start();
    Reply serial = device.client().getSerial();
    ASSERT_EQ(serial.kind, Reply::Payload);
    // 6 characters and 26 NULs make up the 32-byte field.
    EXPECT_EQ(textOf(serial.payload), std::string("SN0001") + std::string(26, '\0'));

    const std::string root = device.reader().scratch() + "/long";
    // Init runs on a separate root, so the reader already in use is not touched. 33 characters is
    // one more than the field holds.
    e2e::RunResult init =
        e2e::EmuReader::runCommand({e2e::emulatorPath(), "init", root, "--serial=" + serialOf(33)});
    EXPECT_NE(init.status, 0);
    EXPECT_NE(init.err.find("at most 32 bytes"), std::string::npos) << init.err;
}

// The service has written nothing itself here, so it must accept an image made by the emulator's
// init, including the enciphered write ID.
TEST(KeyPartition, PartitionPreparedAtInitIsReadByTheService) {
    FactoryReader device({"--serial=" + kOldSerial, "--writeid=" + kOldWriteId});
    device.start();
    Reply serial = device.client().getSerial();
    ASSERT_EQ(serial.kind, Reply::Payload);
    EXPECT_EQ(textOf(serial.payload), kOldSerial);
    // No write ID was written in this run: the ID with 1040 zero bytes.
    Reply writeId = device.client().getWriteId();
    ASSERT_EQ(writeId.kind, Reply::Payload);
    Bytes expected(factory::kWriteIdRecordSize, 0);
    std::copy(kOldId.begin(), kOldId.end(), expected.begin());
    EXPECT_EQ(writeId.payload, expected);
    EXPECT_TRUE(device.keysUnmounted());
}

// Blank flash, foreign bytes, and an image whose checksum no longer matches: nothing to carry
// over, so a write stores the new file alone.
TEST(KeyPartition, BlankOrForeignPartitionHoldsNothingUntilWritten) {
    for (const char* kind : {"blank", "foreign", "damaged"}) {
        const std::string partition = kind;
        // This is true for the damaged image as well as for the foreign bytes, and is used only in
        // the failure text.
        const bool foreign = partition != "blank";
        // The damaged case needs a good image with both files to start from; the other two begin
        // with blank flash.
        FactoryReader device(
            partition == "damaged"
                ? std::vector<std::string>{"--serial=" + kOldSerial, "--writeid=" + kOldWriteId}
                : std::vector<std::string>{});
        if (partition == "foreign") {
            // The junk covers the partition's whole length of 0x40000 bytes, so no blank area
            // remains.
            std::string junk(0x40000, '\0');
            for (size_t i = 0; i < junk.size(); ++i) {
                junk[i] = static_cast<char>(i * 31 + 7);
            }
            device.reader().writeFile("/dev/mtd2", junk);
        }
        if (partition == "damaged") {
            std::string image = device.keyPartition();
            // XOR with 0x10 flips one bit whatever the byte held, so the content is certain to
            // differ from what the checksum was taken over.
            image[1000] = static_cast<char>(image[1000] ^ 0x10);
            device.reader().writeFile("/dev/mtd2", image);
        }
        device.start();
        auto& client = device.client();
        EXPECT_EQ(client.getSerial().result, -1) << "foreign: " << foreign;
        EXPECT_EQ(client.getSerial().kind, Reply::Result);
        EXPECT_EQ(client.getWriteId().kind, Reply::Result);
        EXPECT_EQ(client.getWriteId().result, -1);
        EXPECT_TRUE(device.keysUnmounted());

        ASSERT_TRUE(client.setSerial(bytesOf(serialOf(32))).ok());
        KeyImage image = device.keyImage();
        ASSERT_TRUE(image.valid);
        EXPECT_EQ(image.files.size(), 1u) << "only the serial in the new image";
        // In the damaged case a write ID was there before, and it must not reappear from the
        // rejected image.
        EXPECT_EQ(client.getWriteId().result, -1);
        EXPECT_EQ(device.keyPartition().size(), 0x40000u) << "the partition keeps its length";
    }
}

// A mount left over by a write or a read whose umount failed: the writes after it take the other
// file from the partition as it is now, never from the left-over mount, and reads give the
// stored values.
TEST(KeyPartition, LeftOverMountsNeverRevertAValue) {
    // The rows differ in which operation meets the failing umount. In the first a serial write
    // leaves the mount behind; in the second a read does, and the serial is written afterwards.
    const struct {
        const char* fault;
        bool leftByRead;
    } cases[] = {{"command umount kill", false}, {"command umount exit 32", true}};
    const std::string newSerial = serialOf(32);
    const Bytes newId = {0x0F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A, 0x69, 0x78};
    for (const auto& c : cases) {
        FactoryReader device({"--serial=" + kOldSerial, "--writeid=" + kOldWriteId});
        device.start();
        auto& client = device.client();
        // The fault is active for a single operation. Once it is cleared below, the later requests
        // can unmount again and get rid of what was left over.
        device.reader().setFaults(std::string(c.fault) + "\n");
        if (c.leftByRead) {
            ASSERT_EQ(client.getSerial().kind, Reply::Payload) << c.fault;
        } else {
            ASSERT_TRUE(client.setSerial(bytesOf(newSerial)).ok()) << c.fault;
        }
        device.reader().setFaults("");
        // This guards the test itself: without a mount left over, the checks below would pass and
        // show nothing.
        ASSERT_FALSE(device.keysUnmounted()) << c.fault << ": the mount is not left over";
        if (c.leftByRead) {
            ASSERT_TRUE(client.setSerial(bytesOf(newSerial)).ok()) << c.fault;
        }
        // This is the risky write. It has to carry the serial over, and a left-over mount can
        // still show the old image; taking the file from there would bring kOldSerial back.
        ASSERT_TRUE(client.setWriteId(writeIdRecord(newId, 4)).ok()) << c.fault;

        KeyImage image = device.keyImage();
        ASSERT_TRUE(image.valid) << c.fault;
        EXPECT_EQ(image.files["serial"], newSerial) << c.fault << ": the serial reverted";
        EXPECT_EQ(image.files["data"], opensslDes(textOf(newId))) << c.fault;
        Reply serial = client.getSerial();
        ASSERT_EQ(serial.kind, Reply::Payload) << c.fault;
        EXPECT_EQ(textOf(serial.payload), newSerial) << c.fault;
        Reply writeId = client.getWriteId();
        ASSERT_EQ(writeId.kind, Reply::Payload) << c.fault;
        EXPECT_EQ(writeId.payload, writeIdRecord(newId, 4)) << c.fault;
        EXPECT_TRUE(device.keysUnmounted()) << c.fault;
    }
}

TEST_F(FactoryTest, WorkingDirectoryIsTmpAfterTheFirstWrite) {
    ASSERT_TRUE(device.client().setSerial(bytesOf(serialOf(32))).ok());
    char cwd[4096] = {};
    const std::string link = "/proc/" + std::to_string(device.servicePid()) + "/cwd";
    // readlink adds no terminating NUL. The zero-filled buffer and the size reduced by one make
    // sure that there is one.
    ssize_t n = ::readlink(link.c_str(), cwd, sizeof(cwd) - 1);
    ASSERT_GT(n, 0);
    // The link is read on the host, so the device's /tmp has to be translated to its host path
    // first.
    EXPECT_EQ(std::string(cwd), device.reader().hostPath("/tmp"));
}

// A payload that never comes: the service gives up after its 3-second read time-out. Until then
// the next message on the port would be taken for the payload, so the host stays silent (there
// is no state to poll for the end of that wait).
void outlastPayloadWait() {
    // Half a second beyond the service's 3-second limit, as a margin for scheduling.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
}

// A two-request command acts only on a payload that arrived whole and fits the service's
// 4096-byte buffer; anything else stores nothing and reports -7.
TEST(KeyPartition, PartialOrOversizePayloadsStoreNothing) {
    const struct {
        const char* what;
        uint8_t subCommand;
        uint32_t transferLength;
        size_t sent;
    } cases[] = {
        {"serial shorter than announced", factory::kSetSerial, 32, 20},
        {"serial that never came", factory::kSetSerial, 32, 0},
        {"serial past the buffer", factory::kSetSerial, 5000, 5000},
        {"write-ID record shorter than announced", factory::kSetWriteId, 1048, 1047},
        {"write ID without its companions", factory::kSetWriteId, 8, 8},
        {"write-ID record that never came", factory::kSetWriteId, 1048, 0},
    };
    // One reader serves all rows because none may change anything; the partition is compared with
    // its first state after each.
    FactoryReader device({"--serial=" + kOldSerial, "--writeid=" + kOldWriteId});
    device.start();
    const std::string before = device.keyPartition();
    for (const auto& c : cases) {
        // The request announces transferLength bytes, but the call below sends c.sent of them. The
        // two are set apart on purpose in the short rows and agree in the rows that test the size
        // itself.
        factory::Request out{c.subCommand, 1, 0, 0, factory::Direction::DataOut, c.transferLength};
        ASSERT_TRUE(device.client().request(out, Bytes(c.sent, 0x5A), 0).ok()) << c.what;
        // Only a payload that never comes leaves the service waiting. In the other rows a message
        // follows the request, so the result can be asked for at once.
        if (c.sent == 0) {
            outlastPayloadWait();
        }
        // The second request of the pair fetches the result. As it is sent raw with 4 bytes
        // expected, the result arrives as a payload and has to be decoded by hand: 0xFFFFFFF9 is
        // -7 as a signed 32-bit number.
        factory::Request in{c.subCommand, 2, 0, 0, factory::Direction::DataIn, 4};
        Reply reply = device.client().request(in, {}, 4);
        ASSERT_EQ(reply.kind, Reply::Payload) << c.what << ": " << device.port().error();
        EXPECT_EQ(factory::getLe32(reply.payload.data()), 0xFFFFFFF9u) << c.what;
        // Comparing inside EXPECT_TRUE keeps a failure from printing the whole partition.
        EXPECT_TRUE(device.keyPartition() == before) << c.what << ": partition changed";
    }
    // The companions were not replaced either.
    Reply writeId = device.client().getWriteId();
    ASSERT_EQ(writeId.kind, Reply::Payload);
    // The rejected payloads were filled with 0x5A, so a companion taken from one of them would
    // show up here as a non-zero byte.
    Bytes expected(factory::kWriteIdRecordSize, 0);
    std::copy(kOldId.begin(), kOldId.end(), expected.begin());
    EXPECT_EQ(writeId.payload, expected);
}

TEST_F(FactoryTest, UnlockNeverChecksBytesThatDidNotCome) {
    const std::string passcode = READER_UNLOCK_PASSCODE;
    Bytes right = bytesOf(passcode);
    // The passcode is padded with NULs to 8 bytes, the length that the second attempt announces as
    // well.
    right.resize(8, 0);
    // The right passcode has to be accepted first; only then could bytes left from it make the
    // empty attempt below succeed.
    ASSERT_EQ(device.client().writeCommand(factory::kUnlockDevice, right).result, 0);
    // The same length announced again, but no payload: the earlier bytes must not count.
    factory::Request out{factory::kUnlockDevice, 1, 0, 0, factory::Direction::DataOut, 8};
    ASSERT_TRUE(device.client().request(out, {}, 0).ok());
    outlastPayloadWait();
    factory::Request in{factory::kUnlockDevice, 2, 0, 0, factory::Direction::DataIn, 4};
    Reply reply = device.client().request(in, {}, 4);
    ASSERT_EQ(reply.kind, Reply::Payload);
    EXPECT_EQ(factory::getLe32(reply.payload.data()), 0xFFFFFFF9u);
}

// Platform command faults during a write or a read, on a partition that already holds both
// files: the partition is either untouched or holds a whole new image, and the result says so.
enum class Operation { SetSerial, SetWriteId, GetSerial, GetWriteId };
// Unchanged compares the flash with its earlier content. The other two require a valid image, with
// one file or with two.
enum class Outcome { Unchanged, OnlyNewFile, BothFilesNew };

// The fault is one line for setFaults, without its newline. The result is the one the device
// reports, and the outcome is what the partition must hold afterwards.
struct FaultRow {
    const char* fault;
    Operation operation;
    int32_t result;
    Outcome outcome;
};

// The umount row is the only one that expects success: the write reports 0 and both files are in
// the new image. Every other row reports -1 and keeps the old image, also where dd was cut short
// or cmp was killed.
const FaultRow kFaultRows[] = {
    {"command mkcramfs exit 1", Operation::SetSerial, -1, Outcome::Unchanged},
    {"command mkcramfs exit 1", Operation::SetWriteId, -1, Outcome::Unchanged},
    {"command mkcramfs kill", Operation::SetSerial, -1, Outcome::Unchanged},
    {"command dd kill", Operation::SetSerial, -1, Outcome::Unchanged},
    {"command dd kill", Operation::SetWriteId, -1, Outcome::Unchanged},
    {"command dd exit 1", Operation::SetWriteId, -1, Outcome::Unchanged},
    {"command rm exit 1", Operation::SetSerial, -1, Outcome::Unchanged},
    {"command dd cut 100", Operation::SetSerial, -1, Outcome::Unchanged},
    {"command dd cut 175", Operation::SetWriteId, -1, Outcome::Unchanged},
    {"command cmp kill", Operation::SetWriteId, -1, Outcome::Unchanged},
    // The other file cannot be carried over from an image that is there.
    {"command mount exit 32", Operation::SetSerial, -1, Outcome::Unchanged},
    {"command mount exit 32", Operation::SetWriteId, -1, Outcome::Unchanged},
    {"command cp exit 1", Operation::SetSerial, -1, Outcome::Unchanged},
    {"command mount kill", Operation::GetSerial, -1, Outcome::Unchanged},
    {"command mount kill", Operation::GetWriteId, -1, Outcome::Unchanged},
    {"command mount exit 32", Operation::GetSerial, -1, Outcome::Unchanged},
    {"command umount exit 1", Operation::SetSerial, 0, Outcome::BothFilesNew},
};

// Each row runs as a test of its own with a new reader, so no fault or partition state passes from
// one row to the next.
class KeyPartitionFault : public ::testing::TestWithParam<FaultRow> {};

TEST_P(KeyPartitionFault, PartitionIsUnchangedOrWhollyNew) {
    const FaultRow& row = GetParam();
    FactoryReader device({"--serial=" + kOldSerial, "--writeid=" + kOldWriteId});
    device.start();
    const std::string before = device.keyPartition();
    const std::string newSerial = serialOf(32);
    const Bytes newId = {0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x96, 0x87};
    // Set only after the service has started and the reference copy is taken, so the fault meets
    // just the one operation under test.
    device.reader().setFaults(std::string(row.fault) + "\n");

    Reply reply;
    switch (row.operation) {
        case Operation::SetSerial:
            reply = device.client().setSerial(bytesOf(newSerial));
            break;
        case Operation::SetWriteId:
            reply = device.client().setWriteId(writeIdRecord(newId, 3));
            break;
        case Operation::GetSerial:
            reply = device.client().getSerial();
            break;
        case Operation::GetWriteId:
            reply = device.client().getWriteId();
            break;
    }
    // The read rows expect a result too, since all of them must fail; a payload here would mean
    // that the fault had no effect.
    ASSERT_EQ(reply.kind, Reply::Result) << row.fault;
    EXPECT_EQ(reply.result, row.result) << row.fault;
    // Cleared before the checks, so that the version request at the end meets a device without
    // faults.
    device.reader().setFaults("");

    const bool serialWritten = row.operation == Operation::SetSerial;
    switch (row.outcome) {
        case Outcome::Unchanged:
            // Equality is asked of the image block only, and the spare has its own check against
            // the old content. The whole partition is not compared here, unlike in the test of
            // partial payloads.
            EXPECT_TRUE(keyImageBlock(device.keyPartition()) == keyImageBlock(before))
                << row.fault << ": the image block changed";
            EXPECT_TRUE(spareKeepsOld(before, device.keyPartition())) << row.fault;
            break;
        case Outcome::OnlyNewFile:
        case Outcome::BothFilesNew: {
            KeyImage image = device.keyImage();
            ASSERT_TRUE(image.valid) << row.fault;
            // The file count shows whether the other file was lost, which the content check below
            // would not reveal.
            EXPECT_EQ(image.files.size(), row.outcome == Outcome::OnlyNewFile ? 1u : 2u);
            if (serialWritten) {
                EXPECT_EQ(image.files["serial"], newSerial) << row.fault;
            } else {
                EXPECT_EQ(image.files["data"], opensslDes(textOf(newId))) << row.fault;
            }
            break;
        }
    }
    // Whatever failed, the service answers again afterwards.
    Reply version = device.client().version(1);
    EXPECT_EQ(version.kind, Reply::Payload) << row.fault;
}

// GoogleTest accepts only letters, digits and underscores in these names, and they must be unique.
// Several rows share a fault, so the index is added: the first row becomes
// command_mkcramfs_exit_1_0.
INSTANTIATE_TEST_SUITE_P(Rows, KeyPartitionFault, ::testing::ValuesIn(kFaultRows),
                         [](const ::testing::TestParamInfo<FaultRow>& row) {
                             std::string name;
                             for (const char* c = row.param.fault; *c != '\0'; ++c) {
                                 // isalnum is undefined for negative values other than EOF, which
                                 // a plain char can hold, hence the cast.
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             }
                             return name + "_" + std::to_string(row.index);
                         });

}  // namespace
}  // namespace factory_test
