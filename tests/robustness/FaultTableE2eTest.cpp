// One row per program and injected fault: the exit status and message the program gives, and
// the data it stores afterwards. Whatever fails, stored data is either as it was before the run
// or wholly new; a program that reports success has stored the whole new state.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "KeyFlashLayout.h"
#include "StoredState.h"
#include "TempDir.h"

namespace robustness {
namespace {

using e2e::EmuReader;
using e2e::RunResult;

// What a row starts from.
enum class Setup {
    Keys,           // key partition with kOldSerial and the old write ID, usbfactory running,
                    // write-ID record A stored in this run (companions in the service's memory)
    KeysNoService,  // as Keys, but usbfactory is the program the row starts
    Flash,          // flash programmed from old inputs; new inputs in the working directory
    FlashNoCmd,     // as Flash, ./cmd.bin missing
    FlashNoLut,     // as Flash, ./lut.bin missing
    Panel,          // panel showing gray level 0x50
    Power,          // controller asleep
    Register,       // register 0x0204 holding 0x0011
    Card,           // fresh card
    Clock,          // clock set to 2020/01/01 00:00:00
    // As Keys, but record A was stored while umount was killed: the mount of the image from
    // before record A is left over at /opt1/keys.
    KeysLeftMounted,
    // As Keys, then a get-writeid whose umount exited 32 left the mount behind.
    KeysReadLeftMounted,
    // As Keys, then one byte of the image on the partition flipped (its checksum fails).
    KeysDamaged,
    // As Keys, then the staging area gone and /tmp/key.img a link to a file outside /tmp (kept
    // by "command rm exit 0" in the row's faults).
    KeysPlantedLink,
};

enum class Store { Keys, Flash, Panel, Power, Register, Card, Clock };

enum class Expect {
    Unchanged,  // exactly as before the run
    New,        // the whole new state the command asked for
    NewAlone,   // key partition: a whole new image holding only the file written
    Erased,     // flash: erased in full, nothing programmed
    Damaged,    // flash: neither old nor new, and the program said so
};

struct FaultRow {
    const char* name;
    const char* program;  // for the key partition rows, the factory host's command
    Setup setup;
    const char* faults;
    std::vector<std::string> args;
    int status;
    const char* message;  // fragment of standard output or error
    Store store;
    Expect expect;
};

// Rows print as their names in test listings.
void PrintTo(const FaultRow& row, std::ostream* out) {
    *out << row.name;
}

const std::string kRecordB = "@recordB";       // replaced by the path of write-ID record B
const char kRecordAId[] = "2132435465768798";  // the write ID of record A, as get-writeid prints it
const char kFlashImage[] = "/.emu/spiflash.bin";  // the controller's SPI flash
const char kVictim[] = "/.emu/work/victim";       // what a planted link points to
const char kVictimContent[] = "not the key partition image\n";
// The new tables of the flash rows end in page 16 (the old ones fill the chip): each row's fault
// meets the program in the first pages, and the whole chip's programming and read-back are the
// inkprobe tests' (64 KB of SPI transfers a row took seconds under qemu-user).
const size_t kNewLutLength = 16 * 256 - 2182;

// clang-format off
const FaultRow kRows[] = {
    // usbfactory, driven by the factory host through the emulated USB port.
    {"usbfactory_set_serial_no_fault", "usbfactory", Setup::Keys, "",
     {"set-serial", kNewSerial}, 0, "serial stored", Store::Keys, Expect::New},
    {"usbfactory_set_writeid_no_fault", "usbfactory", Setup::Keys, "",
     {"set-writeid", "--file", kRecordB}, 0, "write ID stored", Store::Keys, Expect::New},
    {"usbfactory_set_serial_dd_killed", "usbfactory", Setup::Keys, "command dd kill",
     {"set-serial", kNewSerial}, 1, "device result -1", Store::Keys, Expect::Unchanged},
    {"usbfactory_set_serial_dd_exit_1", "usbfactory", Setup::Keys, "command dd exit 1",
     {"set-serial", kNewSerial}, 1, "device result -1", Store::Keys, Expect::Unchanged},
    {"usbfactory_set_serial_cmp_exit_1", "usbfactory", Setup::Keys, "command cmp exit 1",
     {"set-serial", kNewSerial}, 0, "serial stored", Store::Keys, Expect::New},
    {"usbfactory_set_serial_cmp_killed", "usbfactory", Setup::Keys, "command cmp kill",
     {"set-serial", kNewSerial}, 1, "device result -1", Store::Keys, Expect::Unchanged},
    {"usbfactory_set_serial_mkcramfs_exit_1", "usbfactory", Setup::Keys, "command mkcramfs exit 1",
     {"set-serial", kNewSerial}, 1, "device result -1", Store::Keys, Expect::Unchanged},
    {"usbfactory_set_serial_mkcramfs_killed", "usbfactory", Setup::Keys, "command mkcramfs kill",
     {"set-serial", kNewSerial}, 1, "device result -1", Store::Keys, Expect::Unchanged},
    {"usbfactory_set_serial_rm_exit_1", "usbfactory", Setup::Keys, "command rm exit 1",
     {"set-serial", kNewSerial}, 1, "device result -1", Store::Keys, Expect::Unchanged},
    {"usbfactory_set_serial_mount_exit_32", "usbfactory", Setup::Keys, "command mount exit 32",
     {"set-serial", kNewSerial}, 1, "device result -1", Store::Keys, Expect::Unchanged},
    {"usbfactory_set_serial_umount_exit_1", "usbfactory", Setup::Keys, "command umount exit 1",
     {"set-serial", kNewSerial}, 0, "serial stored", Store::Keys, Expect::New},
    {"usbfactory_set_serial_umount_killed", "usbfactory", Setup::Keys, "command umount kill",
     {"set-serial", kNewSerial}, 0, "serial stored", Store::Keys, Expect::New},
    {"usbfactory_set_writeid_dd_killed", "usbfactory", Setup::Keys, "command dd kill",
     {"set-writeid", "--file", kRecordB}, 1, "device result -1", Store::Keys, Expect::Unchanged},
    {"usbfactory_set_writeid_mkcramfs_exit_1", "usbfactory", Setup::Keys, "command mkcramfs exit 1",
     {"set-writeid", "--file", kRecordB}, 1, "device result -1", Store::Keys, Expect::Unchanged},
    {"usbfactory_set_writeid_cmp_exit_1", "usbfactory", Setup::Keys, "command cmp exit 1",
     {"set-writeid", "--file", kRecordB}, 0, "write ID stored", Store::Keys, Expect::New},
    {"usbfactory_set_writeid_cp_exit_1", "usbfactory", Setup::Keys, "command cp exit 1",
     {"set-writeid", "--file", kRecordB}, 1, "device result -1", Store::Keys, Expect::Unchanged},
    {"usbfactory_set_writeid_mount_exit_0", "usbfactory", Setup::Keys, "command mount exit 0",
     {"set-writeid", "--file", kRecordB}, 1, "device result -1", Store::Keys, Expect::Unchanged},
    {"usbfactory_set_serial_erase_eio", "usbfactory", Setup::Keys, "ioctl mtd 40084D02 EIO",
     {"set-serial", kNewSerial}, 1, "device result -1", Store::Keys, Expect::Unchanged},
    // Cuts inside the image's content (it ends at byte 176): the erased block then holds a torn
    // image until the rollback puts the old one back.
    {"usbfactory_set_serial_dd_cut_short", "usbfactory", Setup::Keys, "command dd cut 100",
     {"set-serial", kNewSerial}, 1, "device result -1", Store::Keys, Expect::Unchanged},
    {"usbfactory_set_writeid_dd_cut_short", "usbfactory", Setup::Keys, "command dd cut 175",
     {"set-writeid", "--file", kRecordB}, 1, "device result -1", Store::Keys, Expect::Unchanged},
    {"usbfactory_set_serial_after_left_over_write_mount", "usbfactory", Setup::KeysLeftMounted,
     "", {"set-serial", kNewSerial}, 0, "serial stored", Store::Keys, Expect::New},
    {"usbfactory_set_writeid_after_left_over_read_mount", "usbfactory",
     Setup::KeysReadLeftMounted, "", {"set-writeid", "--file", kRecordB}, 0, "write ID stored",
     Store::Keys, Expect::New},
    {"usbfactory_get_writeid_after_left_over_write_mount", "usbfactory", Setup::KeysLeftMounted,
     "", {"get-writeid"}, 0, kRecordAId, Store::Keys, Expect::Unchanged},
    // The damaged image is put back from the spare copy first, so the write ID is carried.
    {"usbfactory_set_serial_on_damaged_image", "usbfactory", Setup::KeysDamaged, "",
     {"set-serial", kNewSerial}, 0, "serial stored", Store::Keys, Expect::New},
    {"usbfactory_set_serial_planted_image_link", "usbfactory", Setup::KeysPlantedLink,
     "command rm exit 0", {"set-serial", kNewSerial}, 1, "device result -1", Store::Keys,
     Expect::Unchanged},
    {"usbfactory_get_serial_mount_killed", "usbfactory", Setup::Keys, "command mount kill",
     {"get-serial"}, 1, "device result -1", Store::Keys, Expect::Unchanged},
    {"usbfactory_get_writeid_mount_killed", "usbfactory", Setup::Keys, "command mount kill",
     {"get-writeid"}, 1, "device result -1", Store::Keys, Expect::Unchanged},
    {"usbfactory_sim_script_exit_1", "usbfactory", Setup::Keys, "command getsim.sh exit 1",
     {"sim"}, 1, "device result -5", Store::Keys, Expect::Unchanged},
    {"usbfactory_sim_script_killed", "usbfactory", Setup::Keys, "command getsim.sh kill",
     {"sim"}, 1, "device result -5", Store::Keys, Expect::Unchanged},
    {"usbfactory_port_missing", "usbfactory", Setup::KeysNoService, "missing /dev/usbpd",
     {}, 1, "port open error", Store::Keys, Expect::Unchanged},

    // inkprobe flashwrite: erase, program and verify the controller's SPI flash.
    {"inkprobe_no_fault", "inkprobe", Setup::Flash, "",
     {"flashwrite"}, 0, "data match!", Store::Flash, Expect::New},
    {"inkprobe_spi_busy_stuck", "inkprobe", Setup::Flash, "spi busy-stuck",
     {"flashwrite"}, 7, "give up for waiting SPI transfer", Store::Flash, Expect::Unchanged},
    {"inkprobe_flash_wip_stuck", "inkprobe", Setup::Flash, "spiflash wip-stuck",
     {"flashwrite"}, 7, "programming stopped", Store::Flash, Expect::Erased},
    {"inkprobe_flash_stuck_bit", "inkprobe", Setup::Flash, "spiflash stuck-bit 0x100 3",
     {"flashwrite"}, 7, "data mismatch!!", Store::Flash, Expect::Damaged},
    {"inkprobe_fb0_missing", "inkprobe", Setup::Flash, "missing /dev/fb0",
     {"flashwrite"}, 7, "programming stopped", Store::Flash, Expect::Unchanged},
    {"inkprobe_cmd_bin_missing", "inkprobe", Setup::FlashNoCmd, "",
     {"flashwrite"}, 7, "./cmd.bin", Store::Flash, Expect::Unchanged},
    {"inkprobe_lut_bin_missing", "inkprobe", Setup::FlashNoLut, "",
     {"flashwrite"}, 7, "./lut.bin", Store::Flash, Expect::Unchanged},
    {"inkprobe_command_request_eio", "inkprobe", Setup::Flash, "ioctl fb0 FE01 EIO",
     {"flashwrite"}, 7, "data mismatch!!", Store::Flash, Expect::Unchanged},
    {"inkprobe_write_data_eio", "inkprobe", Setup::Flash, "ioctl fb0 FE02 EIO",
     {"flashwrite"}, 7, "data mismatch!!", Store::Flash, Expect::Unchanged},
    {"inkprobe_read_data_eio", "inkprobe", Setup::Flash, "ioctl fb0 FE03 EIO",
     {"flashwrite"}, 7, "give up for waiting SPI transfer", Store::Flash, Expect::Unchanged},
    {"inkprobe_hrdy_timeout", "inkprobe", Setup::Flash, "fb0 hrdy-timeout",
     {"flashwrite"}, 0, "data match!", Store::Flash, Expect::New},
    {"inkprobe_power_request_eio", "inkprobe", Setup::Flash, "ioctl fb0 46F6 EIO",
     {"flashwrite"}, 0, "data match!", Store::Flash, Expect::New},
    {"inkprobe_info_request_eio", "inkprobe", Setup::Flash, "ioctl fb0 4698 EIO",
     {"flashwrite"}, 0, "data match!", Store::Flash, Expect::New},
    {"inkprobe_restart_request_eio", "inkprobe", Setup::Flash, "ioctl fb0 46A3 EIO",
     {"flashwrite"}, 0, "data match!", Store::Flash, Expect::New},

    // inkreg: register 0x0204 keeps its value or takes the new one.
    {"inkreg_no_fault", "inkreg", Setup::Register, "",
     {"w", "204", "39"}, 0, "write reg 0204 = 0039", Store::Register, Expect::New},
    {"inkreg_read_fb0_missing", "inkreg", Setup::Register, "missing /dev/fb0",
     {"r", "204"}, 3, "read reg 0204 = ffffffff", Store::Register, Expect::Unchanged},
    {"inkreg_read_data_eio", "inkreg", Setup::Register, "ioctl fb0 FE03 EIO",
     {"r", "204"}, 3, "read reg 0204 = ffffffff", Store::Register, Expect::Unchanged},
    {"inkreg_write_fb0_missing", "inkreg", Setup::Register, "missing /dev/fb0",
     {"w", "204", "39"}, 3, "write reg 0204 = 0039", Store::Register, Expect::Unchanged},
    {"inkreg_write_command_eio", "inkreg", Setup::Register, "ioctl fb0 FE01 EIO",
     {"w", "204", "39"}, 3, "write reg 0204 = 0039", Store::Register, Expect::Unchanged},
    {"inkreg_write_data_eio", "inkreg", Setup::Register, "ioctl fb0 FE02 EIO",
     {"w", "204", "39"}, 3, "write reg 0204 = 0039", Store::Register, Expect::Unchanged},

    // inkpaint: the panel shows the old picture unless the whole update went through.
    {"inkpaint_no_fault", "inkpaint", Setup::Panel, "",
     {"2", "clr"}, 0, "", Store::Panel, Expect::New},
    {"inkpaint_fb0_missing", "inkpaint", Setup::Panel, "missing /dev/fb0",
     {"2", "clr"}, 2, "/dev/fb0 open error (2)", Store::Panel, Expect::Unchanged},
    {"inkpaint_screen_info_eio", "inkpaint", Setup::Panel, "ioctl fb0 4602 EIO",
     {"2", "clr"}, 2, "Cannot execute ioctl.", Store::Panel, Expect::Unchanged},
    {"inkpaint_power_on_eio", "inkpaint", Setup::Panel, "ioctl fb0 46F6 EIO",
     {"2", "clr"}, 2, "fb ioctl(POWER ON) error (5)", Store::Panel, Expect::Unchanged},
    {"inkpaint_send_pic_eio", "inkpaint", Setup::Panel, "ioctl fb0 4701 EIO",
     {"2", "clr"}, 2, "fb ioctl(SEND_PIC) error (5)", Store::Panel, Expect::Unchanged},
    {"inkpaint_update_screen_eio", "inkpaint", Setup::Panel, "ioctl fb0 4702 EIO",
     {"2", "clr"}, 2, "fb ioctl(UPDATE_SCREEN) error (5)", Store::Panel, Expect::Unchanged},
    {"inkpaint_update_pic_einval", "inkpaint", Setup::Panel, "ioctl fb0 4700 EINVAL",
     {"4", "rect", "10", "20", "100", "50", "15"}, 2, "fb ioctl(UPDATE_PIC) error (22)",
     Store::Panel, Expect::Unchanged},
    {"inkpaint_update_only_eio", "inkpaint", Setup::Panel, "ioctl fb0 4700 EIO",
     {"update", "0", "0"}, 2, "fb ioctl(UPDATE_PIC) error (5)", Store::Panel, Expect::Unchanged},
    // A mistyped bitmap name is a failure, not a black picture.
    {"inkpaint_bitmap_missing", "inkpaint", Setup::Panel, "",
     {"16", "/nothere.bmp"}, 1, "/nothere.bmp: cannot open: No such file or directory\n",
     Store::Panel, Expect::Unchanged},
    {"inkpaint_pon_no_fault", "inkpaint", Setup::Power, "",
     {"pon"}, 0, "", Store::Power, Expect::New},
    {"inkpaint_pon_eio", "inkpaint", Setup::Power, "ioctl fb0 46F6 EIO",
     {"pon"}, 2, "fb ioctl(POWER ON) error (5)", Store::Power, Expect::Unchanged},
    {"inkpaint_pon_fb0_missing", "inkpaint", Setup::Power, "missing /dev/fb0",
     {"pon"}, 2, "/dev/fb0 open error (2)", Store::Power, Expect::Unchanged},

    // cardsign: the card is written only in the last step.
    {"cardsign_no_fault", "cardsign", Setup::Card, "",
     {}, 0, "Done.", Store::Card, Expect::New},
    {"cardsign_proc_mtd_missing", "cardsign", Setup::Card, "missing /proc/mtd",
     {}, 1, "/proc/mtdopen error\nCannot make : error #1", Store::Card, Expect::Unchanged},
    {"cardsign_info_block_missing", "cardsign", Setup::Card, "missing /dev/mtdblock3",
     {}, 1, "Cannot make : error #2", Store::Card, Expect::Unchanged},
    {"cardsign_card_missing", "cardsign", Setup::Card, "missing /dev/sdqvcard/sdqvb1",
     {}, 1, "Cannot make : error #2", Store::Card, Expect::Unchanged},
    {"cardsign_card_value_fails", "cardsign", Setup::Card, "card value-fail",
     {}, 1, "Cannot make : error #2", Store::Card, Expect::Unchanged},
    {"cardsign_card_value_request_eio", "cardsign", Setup::Card, "ioctl card 80046B0F EIO",
     {}, 1, "Cannot make : error #2", Store::Card, Expect::Unchanged},
    {"cardsign_card_requests_enotty", "cardsign", Setup::Card, "ioctl card * ENOTTY",
     {}, 1, "Cannot make : error #2", Store::Card, Expect::Unchanged},
    {"cardsign_openssl_exit_1", "cardsign", Setup::Card, "command openssl exit 1",
     {}, 1, "Cannot make : error #4", Store::Card, Expect::Unchanged},
    {"cardsign_openssl_killed", "cardsign", Setup::Card, "command openssl kill",
     {}, 1, "Cannot make : error #4", Store::Card, Expect::Unchanged},

    // clocktool: the clock keeps running from its old time unless the new one was set.
    {"clocktool_no_fault", "clocktool", Setup::Clock, "",
     {"w", "/dev/rtc0", "2024/3/5", "7:8:9"}, 0, "", Store::Clock, Expect::New},
    {"clocktool_write_rtc_missing", "clocktool", Setup::Clock, "missing /dev/rtc0",
     {"w", "/dev/rtc0", "2024/3/5", "7:8:9"}, 1, "open /dev/rtc0 error 2", Store::Clock,
     Expect::Unchanged},
    {"clocktool_set_time_einval", "clocktool", Setup::Clock, "ioctl rtc 4024700A EINVAL",
     {"w", "/dev/rtc0", "2024/3/5", "7:8:9"}, 1, "ioctl RTC_SET_TIME error 22", Store::Clock,
     Expect::Unchanged},
    {"clocktool_set_time_eio", "clocktool", Setup::Clock, "ioctl rtc 4024700A EIO",
     {"w", "/dev/rtc0", "2024/3/5", "7:8:9"}, 1, "ioctl RTC_SET_TIME error 5", Store::Clock,
     Expect::Unchanged},
    {"clocktool_read_rtc_missing", "clocktool", Setup::Clock, "missing /dev/rtc0",
     {"r", "/dev/rtc0"}, 1, "open /dev/rtc0 error 2", Store::Clock, Expect::Unchanged},
    {"clocktool_read_time_eio", "clocktool", Setup::Clock, "ioctl rtc 80247009 EIO",
     {"r", "/dev/rtc0"}, 1, "ioctl RTC_RD_TIME error 5", Store::Clock, Expect::Unchanged},
    {"clocktool_read_year_near_int_max", "clocktool", Setup::Clock, "rtc year 2147483647",
     {"r", "/dev/rtc0"}, 0, "2147485547/01/01 00:0", Store::Clock, Expect::Unchanged},
};
// clang-format on

std::vector<std::string> initOptions(Setup setup) {
    switch (setup) {
        case Setup::Keys:
        case Setup::KeysNoService:
        case Setup::KeysLeftMounted:
        case Setup::KeysReadLeftMounted:
        case Setup::KeysDamaged:
        case Setup::KeysPlantedLink:
            return {std::string("--serial=") + kOldSerial,
                    std::string("--writeid=") + kOldWriteIdHex};
        case Setup::Clock:
            return {"--rtc=2020-01-01T00:00:00"};
        default:
            return {};
    }
}

// Rows whose program waits out a bound of its own (1 s for an SPI transfer, 60 s for a flash
// program or erase) run with the program's clock 100 times faster. The setup runs at the host's
// pace, so that its successful polls never meet the shortened bounds.
constexpr const char* kFastClockRows[] = {"inkprobe_spi_busy_stuck", "inkprobe_flash_wip_stuck",
                                          "inkprobe_fb0_missing", "inkprobe_read_data_eio"};
constexpr const char* kFastClock = "READER_EMU_CLOCK_RATE=100";

bool waitsOutABound(const FaultRow& row) {
    for (const char* name : kFastClockRows) {
        if (std::string(row.name) == name) {
            return true;
        }
    }
    return false;
}

// One row's reader, from its setup to the checks of its store.
class FaultRun {
  public:
    explicit FaultRun(const FaultRow& row) : row_(row), reader_(initOptions(row.setup)) {
        work_ = reader_.root() + "/.emu/work";
        ::mkdir(work_.c_str(), 0755);
    }

    void prepare();
    RunResult runRow();
    void checkStore();

  private:
    RunResult runTool(const std::string& tool, const std::vector<std::string>& args) {
        return reader_.run(tool, args, "", work_);
    }
    std::string storeState() const;
    std::string registerLine() { return runTool("inkreg", {"r", "204"}).out; }
    std::string clockLine() { return runTool("clocktool", {"r", "/dev/rtc0"}).out; }
    void checkKeys();
    void prepareKeys();

    const FaultRow& row_;
    EmuReader reader_;
    std::string work_;
    std::string before_;
    // Key partition rows: what was stored and read back before the run.
    std::string recordA_, recordB_, dataBefore_;
};

std::string FaultRun::storeState() const {
    switch (row_.store) {
        case Store::Keys:
            return reader_.readFile("/dev/mtd2");
        case Store::Flash:
            return reader_.readFile(kFlashImage);
        case Store::Panel:
            return reader_.readFile("/.emu/panel.gray");
        case Store::Power:
            return reader_.readFile("/.emu/power");
        case Store::Card:
            return reader_.readFile("/dev/sdqvcard/sdqvb1");
        case Store::Clock:
            return reader_.readFile("/.emu/rtc0");
        case Store::Register:
            return "";
    }
    return "";
}

void FaultRun::prepare() {
    switch (row_.setup) {
        case Setup::Keys:
        case Setup::KeysLeftMounted:
        case Setup::KeysReadLeftMounted:
        case Setup::KeysDamaged:
        case Setup::KeysPlantedLink:
            ASSERT_NO_FATAL_FAILURE(prepareKeys());
            break;
        case Setup::KeysNoService:
            break;
        case Setup::Flash:
        case Setup::FlashNoCmd:
        case Setup::FlashNoLut: {
            // An older image on the chip, as a flashwrite of other tables leaves it (the no-fault
            // row checks that a flashwrite leaves exactly programmedFlash).
            size_t chip = reader_.readFile(kFlashImage).size();
            ASSERT_GT(chip, 0u);
            reader_.writeFile(kFlashImage,
                              programmedFlash(commandTable(0x31), lookUpTable(0x52), chip));
            writeFile(work_ + "/cmd.bin", commandTable(0xA4));
            writeFile(work_ + "/lut.bin", lookUpTable(0x6B, kNewLutLength));
            if (row_.setup == Setup::FlashNoCmd) {
                ::unlink((work_ + "/cmd.bin").c_str());
            }
            if (row_.setup == Setup::FlashNoLut) {
                ::unlink((work_ + "/lut.bin").c_str());
            }
            break;
        }
        case Setup::Panel:
            ASSERT_EQ(runTool("inkpaint", {"16", "gray", "5"}).status, 0);
            break;
        case Setup::Power:
            ASSERT_EQ(runTool("inkpaint", {"poff"}).status, 0);
            ASSERT_EQ(reader_.readFile("/.emu/power"), "sleep\n");
            break;
        case Setup::Register:
            ASSERT_EQ(runTool("inkreg", {"w", "204", "11"}).status, 0);
            ASSERT_EQ(registerLine(), "read reg 0204 = 0011\n");
            break;
        case Setup::Card:
        case Setup::Clock:
            break;
    }
    before_ = storeState();
    if (row_.store == Store::Clock) {
        ASSERT_EQ(clockLine().substr(0, 15), "2020/01/01 00:0");
    }
}

void FaultRun::prepareKeys() {
    reader_.start("usbfactory");
    recordA_ = writeIdRecord(0x21, 0x40);
    recordB_ = writeIdRecord(0x93, 0x07);
    writeFile(work_ + "/recordB", recordB_);
    const bool leftMounted = row_.setup == Setup::KeysLeftMounted;
    reader_.setFaults(leftMounted ? "command umount kill\n" : "");
    const std::vector<uint8_t> record(recordA_.begin(), recordA_.end());
    factory::Reply set =
        onPort(reader_, [&record](factory::FactoryClient& c) { return c.setWriteId(record); });
    reader_.setFaults("");
    ASSERT_TRUE(set.ok()) << factory::describeReply(set);
    KeyFiles files = keyFiles(reader_);
    ASSERT_TRUE(files.valid && files.hasData);
    dataBefore_ = files.data;
    if (leftMounted) {
        // A read would release the left-over mount.
        ASSERT_TRUE(reader_.exists("/opt1/keys/data"));
        return;
    }
    ASSERT_EQ(readBackWriteIdRecord(reader_), recordA_);
    ASSERT_EQ(readBackSerial(reader_), kOldSerial);
    if (row_.setup == Setup::KeysReadLeftMounted) {
        reader_.setFaults("command umount exit 32\n");
        ASSERT_EQ(readBackWriteIdRecord(reader_), recordA_);
        reader_.setFaults("");
        ASSERT_TRUE(reader_.exists("/opt1/keys/data"));
    }
    if (row_.setup == Setup::KeysDamaged) {
        std::string partition = reader_.readFile("/dev/mtd2");
        partition[1000] = static_cast<char>(partition[1000] ^ 0x10);
        writeFile(reader_.hostPath("/dev/mtd2"), partition);
        ASSERT_FALSE(keyFiles(reader_).valid);
    }
    if (row_.setup == Setup::KeysPlantedLink) {
        writeFile(reader_.hostPath(kVictim), kVictimContent);
        ASSERT_EQ(e2e::EmuReader::runCommand({"/bin/rm", "-rf", reader_.hostPath("/tmp/key"),
                                              reader_.hostPath("/tmp/key.img")})
                      .status,
                  0);
        ASSERT_EQ(
            ::symlink(reader_.hostPath(kVictim).c_str(), reader_.hostPath("/tmp/key.img").c_str()),
            0);
    }
}

RunResult FaultRun::runRow() {
    reader_.setFaults(std::string(row_.faults) + "\n");
    if (waitsOutABound(row_)) {
        reader_.addEnv(kFastClock);
    }
    RunResult result;
    if (row_.setup == Setup::KeysNoService) {
        // A service that wrongly keeps running is stopped after the bound and fails the row.
        result = reader_.wait(reader_.start("usbfactory"), 20);
    } else if (row_.store == Store::Keys) {
        std::vector<std::string> args = row_.args;
        for (std::string& arg : args) {
            if (arg == kRecordB) {
                arg = work_ + "/recordB";
            }
        }
        result = factoryHost(reader_, args);
    } else {
        result = runTool(row_.program, row_.args);
    }
    reader_.setFaults("");
    return result;
}

void FaultRun::checkKeys() {
    const std::string after = storeState();
    const bool writesSerial = row_.args.size() > 0 && row_.args[0] == "set-serial";
    if (row_.setup == Setup::KeysPlantedLink) {
        EXPECT_EQ(reader_.readFile(kVictim), kVictimContent) << "written through the planted link";
    }
    if (row_.expect == Expect::Unchanged) {
        EXPECT_TRUE(keyImageBlock(after) == keyImageBlock(before_)) << "the image block changed";
        EXPECT_TRUE(spareKeepsOld(before_, after)) << "the spare block holds neither old state";
        if (row_.setup == Setup::KeysNoService) {
            return;
        }
        EXPECT_EQ(readBackSerial(reader_), kOldSerial);
        EXPECT_EQ(readBackWriteIdRecord(reader_), recordA_) << "the write ID or its companions";
        return;
    }
    // A whole new image: the staged image at the start of the partition, the rest as it was.
    const std::string image = reader_.readFile("/tmp/key.img");
    ASSERT_FALSE(image.empty());
    ASSERT_EQ(after.size(), before_.size());
    EXPECT_TRUE(after.compare(0, image.size(), image) == 0) << "the partition is not the new image";
    EXPECT_TRUE(after.compare(image.size(), kKeyEraseBlock - image.size(), before_, image.size(),
                              kKeyEraseBlock - image.size()) == 0)
        << "bytes past the new image changed";
    std::string spare = image;
    spare.resize(kKeyEraseBlock, '\xFF');
    EXPECT_TRUE(after.compare(after.size() - kKeyEraseBlock, kKeyEraseBlock, spare) == 0)
        << "the spare block does not hold the new image";
    KeyFiles files = keyFiles(reader_);
    ASSERT_TRUE(files.valid) << "no cramfs image on the key partition";
    // What a cramfs built from the staging directory under umask 022 holds: readable by all.
    EXPECT_EQ(files.rootMode, 040755u);
    for (unsigned mode : {files.serialMode, files.dataMode}) {
        EXPECT_TRUE(mode == 0 || mode == 0100644u) << std::oct << mode;
    }
    const bool alone = row_.expect == Expect::NewAlone;
    if (writesSerial) {
        EXPECT_EQ(files.serial, kNewSerial);
        EXPECT_EQ(files.hasData, !alone);
        EXPECT_EQ(readBackSerial(reader_), kNewSerial);
        if (!alone) {
            EXPECT_EQ(files.data, dataBefore_);
            EXPECT_EQ(readBackWriteIdRecord(reader_), recordA_);
        }
    } else {
        EXPECT_TRUE(files.hasData);
        EXPECT_NE(files.data, dataBefore_);
        EXPECT_EQ(files.hasSerial, !alone);
        EXPECT_EQ(readBackWriteIdRecord(reader_), recordB_);
        if (!alone) {
            EXPECT_EQ(files.serial, kOldSerial);
        }
    }
}

void FaultRun::checkStore() {
    const std::string after = storeState();
    const bool unchanged = row_.store != Store::Register && after == before_;
    switch (row_.store) {
        case Store::Keys:
            checkKeys();
            return;
        case Store::Register: {
            const std::string line = registerLine();
            EXPECT_EQ(line, row_.expect == Expect::New ? "read reg 0204 = 0039\n"
                                                       : "read reg 0204 = 0011\n");
            return;
        }
        case Store::Clock:
            if (row_.expect == Expect::New) {
                // The clock runs on from the time set; allow the seconds this run takes.
                const std::string line = clockLine();
                ASSERT_EQ(line.substr(0, 17), "2024/03/05 07:08:") << line;
                EXPECT_LT(std::stoi(line.substr(17, 2)), 40) << line;
            } else {
                EXPECT_TRUE(unchanged) << "the clock's offset changed";
                EXPECT_EQ(clockLine().substr(0, 15), "2020/01/01 00:0");
            }
            return;
        default:
            break;
    }
    std::string whollyNew;
    switch (row_.store) {
        case Store::Flash:
            whollyNew = programmedFlash(commandTable(0xA4), lookUpTable(0x6B, kNewLutLength),
                                        before_.size());
            break;
        case Store::Panel:
            whollyNew = std::string(before_.size(), '\xFF');  // "clr"
            break;
        case Store::Power:
            whollyNew = "on\n";
            break;
        case Store::Card:
            whollyNew = signedCard(reader_, before_);
            ASSERT_FALSE(whollyNew.empty()) << "openssl could not sign the reference";
            break;
        default:
            break;
    }
    switch (row_.expect) {
        case Expect::Unchanged:
            EXPECT_TRUE(unchanged) << "stored data changed";
            break;
        case Expect::New:
        case Expect::NewAlone:
            EXPECT_TRUE(after == whollyNew) << "stored data is not the whole new state";
            break;
        case Expect::Erased:
            EXPECT_EQ(after.find_first_not_of('\xFF'), std::string::npos) << "not erased";
            break;
        case Expect::Damaged:
            EXPECT_FALSE(after == whollyNew) << "the failure reported is not real";
            break;
    }
    if (row_.store == Store::Card) {
        for (const char* name : {"/tmp/.hoge1", "/tmp/.hoge2", "/tmp/.hoge3"}) {
            EXPECT_FALSE(reader_.exists(name)) << name << " left behind";
        }
    }
}

class FaultTable : public ::testing::TestWithParam<FaultRow> {};

TEST_P(FaultTable, StatusMessageAndStoredData) {
    const FaultRow& row = GetParam();
    FaultRun run(row);
    ASSERT_NO_FATAL_FAILURE(run.prepare());
    RunResult result = run.runRow();
    EXPECT_EQ(result.status, row.status) << result.out << result.err;
    EXPECT_NE((result.out + result.err).find(row.message), std::string::npos)
        << "expected \"" << row.message << "\" in:\n"
        << result.out << result.err;
    run.checkStore();
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<FaultRow>& row) {
                             return std::string(row.param.name);
                         });

}  // namespace
}  // namespace robustness
