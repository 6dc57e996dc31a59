// The "/dev/fb0" driver model called in-process: request numbers, records, results, errno, the
// picture path from the framebuffer memory to the panel, and the model's faults.

#include <fcntl.h>
#include <linux/fb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "FramebufferDevice.h"
#include "TempDir.h"

namespace {

using emu::EmuRoot;

struct PicRequest {
    uint16_t mode;
    uint16_t partial;
    int32_t rotation, x, y, width, height;
};

class FramebufferDeviceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(temp_.path().empty());
        root_ = temp_.path();
        emu::Options options;
        ASSERT_EQ(device()->init(EmuRoot(root_), options), 0);
    }
    void TearDown() override {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    emu::DeviceModel* device() { return emu::framebufferDevice(); }
    EmuRoot root() const { return EmuRoot(root_); }
    void openDevice() {
        fd_ = device()->open(root(), "/dev/fb0", O_RDWR, 0);
        ASSERT_GE(fd_, 0) << std::strerror(errno);
    }
    int request(uint32_t code, unsigned long arg) {
        return device()->ioctl(root(), fd_, code, arg);
    }
    int picture(uint32_t code, PicRequest rec) {
        return request(code, reinterpret_cast<unsigned long>(&rec));
    }
    uint16_t readreg(uint16_t reg) {
        request(0xFE01, 0x0010);
        request(0xFE02, reg);
        return static_cast<uint16_t>(request(0xFE03, 0));
    }
    std::string panel() const { return readFile(root_ + "/.emu/panel.gray"); }
    void writeFrame(const std::vector<uint8_t>& frame) {
        writeFile(root_ + "/dev/fb0", std::string(frame.begin(), frame.end()));
    }

    TempDir temp_{"fb0test"};
    std::string root_;
    int fd_ = -1;
};

TEST_F(FramebufferDeviceTest, InitCreatesTheMemoryAndAWhiteIdleController) {
    struct stat st = {};
    ASSERT_EQ(stat((root_ + "/dev/fb0").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, emu::FramebufferDevice::kFramebufferBytes);
    EXPECT_EQ(st.st_size % 4096, 0);
    std::string flash = readFile(root_ + "/.emu/spiflash.bin");
    EXPECT_EQ(flash.size(), emu::SpiFlash::kSize);
    EXPECT_EQ(flash.find_first_not_of('\xFF'), std::string::npos);
    EXPECT_EQ(panel(), std::string(emu::kPanelBytes, '\xFF'));
    EXPECT_EQ(readFile(root_ + "/.emu/power"), "on\n");
}

TEST_F(FramebufferDeviceTest, FixedScreenInfoMatchesTheKernelRecord) {
    openDevice();
    fb_fix_screeninfo native;
    std::memset(&native, 0xAA, sizeof(native));
    ASSERT_EQ(request(0x4602, reinterpret_cast<unsigned long>(&native)), 0);
    EXPECT_STREQ(native.id, "broadsheetfb");
    EXPECT_EQ(native.smem_len, 614400u);
    EXPECT_EQ(native.line_length, 1024u);
    EXPECT_EQ(native.type, static_cast<uint32_t>(FB_TYPE_PACKED_PIXELS));
    EXPECT_EQ(native.mmio_len, 0u);

    // The request has no _IOR forms: the kernel passes them to the driver, which knows them
    // not.
    unsigned char bytes[96];
    for (uint32_t sized : {0x80444602u, 0x80504602u}) {
        std::memset(bytes, 0xAA, sizeof(bytes));
        errno = 0;
        EXPECT_EQ(request(sized, reinterpret_cast<unsigned long>(bytes)), -1) << std::hex << sized;
        EXPECT_EQ(errno, ENOTTY);
        EXPECT_EQ(bytes[0], 0xAA);
    }

    errno = 0;
    EXPECT_EQ(request(0x4602, 0), -1);
    EXPECT_EQ(errno, EFAULT);
}

TEST_F(FramebufferDeviceTest, UnknownAndInvalidRequestsFailWithTheKernelsErrno) {
    openDevice();
    struct Case {
        uint32_t code;
        unsigned long arg;
        int error;
    } cases[] = {
        {0x4600, 0, ENOTTY}, {0xFE05, 0, ENOTTY}, {0x46F6, 0, EINVAL}, {0x46F6, 3, EINVAL},
        {0x46A3, 0, EINVAL}, {0x4701, 0, EFAULT}, {0x4698, 0, EFAULT},
    };
    for (const Case& c : cases) {
        errno = 0;
        EXPECT_EQ(request(c.code, c.arg), -1) << std::hex << c.code;
        EXPECT_EQ(errno, c.error) << std::hex << c.code;
    }
    errno = 1234;
    EXPECT_EQ(request(0xFE04, 10), 0);
    EXPECT_EQ(errno, 1234);  // success leaves errno alone
}

TEST_F(FramebufferDeviceTest, BusRequestsReachTheController) {
    openDevice();
    EXPECT_EQ(readreg(0x0000), 0x0100);
    EXPECT_EQ(readreg(0x0002), 0x0047);
    request(0xFE01, 0x0011);
    request(0xFE02, 0x0140);
    request(0xFE02, 0x10123);  // the bus is 16 bits wide
    EXPECT_EQ(readreg(0x0140), 0x0123);
}

TEST_F(FramebufferDeviceTest, DamagedControllerStateStartsAtResetValues) {
    writeFile(root_ + "/.emu/broadsheet.state", "garbage");
    openDevice();
    EXPECT_EQ(readreg(0x0000), 0x0100);
    EXPECT_EQ(readreg(0x0216), 0x0019);
}

TEST_F(FramebufferDeviceTest, PowerStateIsKept) {
    openDevice();
    EXPECT_EQ(request(0x46F6, 2), 0);
    EXPECT_EQ(readFile(root_ + "/.emu/power"), "sleep\n");
    unsigned char info[16];
    ASSERT_EQ(request(0x4698, reinterpret_cast<unsigned long>(info)), 0);
    EXPECT_EQ(info[11], 2);
    EXPECT_EQ(request(0x46F6, 1), 0);
    EXPECT_EQ(readFile(root_ + "/.emu/power"), "on\n");
}

TEST_F(FramebufferDeviceTest, DriverInfoDescribesControllerPanelAndFlash) {
    openDevice();
    unsigned char info[16];
    std::memset(info, 0xAA, sizeof(info));
    ASSERT_EQ(request(0x4698, reinterpret_cast<unsigned long>(info)), 0);
    const unsigned char expected[16] = {0x47, 0x00, 0x00, 0x01, 0x00, 0x04, 0x58, 0x02,
                                        0x20, 0x20, 0x14, 0x01, 0x96, 0x00, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(info, expected, sizeof(info)), 0);
}

TEST_F(FramebufferDeviceTest, SentPictureShowsTurnedOnThePanelInTheUpdateMode) {
    openDevice();
    struct Case {
        int rotation;
        int frameX, frameY;  // a marked pixel of the frame
        int panelX, panelY;  // where it must show
    } cases[] = {
        {0, 3, 2, 3, 2},
        {1, 3, 2, 1021, 3},  // frame 600 x 1024
        {2, 3, 2, 1020, 597},
        {3, 3, 2, 2, 596},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("rotation " + std::to_string(c.rotation));
        int frameWidth = c.rotation & 1 ? 600 : 1024;
        std::vector<uint8_t> frame(614400, 0xC0);
        frame[c.frameY * frameWidth + c.frameX] = 0x30;
        writeFrame(frame);
        int w = c.rotation & 1 ? 600 : 1024;
        int h = c.rotation & 1 ? 1024 : 600;
        ASSERT_EQ(picture(0x4701, {2, 0, c.rotation, 0, 0, w, h}), 0);
        ASSERT_EQ(picture(0x4702, {3, 0, c.rotation, 0, 0, w, h}), 0);
        std::string shown = panel();
        EXPECT_EQ(static_cast<uint8_t>(shown[c.panelY * 1024 + c.panelX]),
                  0x00);                                               // 0x30 in 4 levels
        EXPECT_EQ(static_cast<uint8_t>(shown[0 * 1024 + 512]), 0xFF);  // 0xC0 in 4 levels
        EXPECT_EQ(std::count(shown.begin(), shown.end(), '\0'), 1);
    }
}

TEST_F(FramebufferDeviceTest, AreaUpdateChangesOnlyTheTurnedArea) {
    openDevice();
    writeFrame(std::vector<uint8_t>(614400, 0x00));
    // The whole black frame goes into the controller, but only a 100 x 50 area at 10, 20 of a
    // rotation-2 frame is shown: on the panel that is 914..1013, 530..579.
    ASSERT_EQ(picture(0x4701, {1, 0, 2, 0, 0, 1024, 600}), 0);
    ASSERT_EQ(picture(0x4700, {1, 1, 2, 10, 20, 100, 50}), 0);
    std::string shown = panel();
    for (int y = 0; y < 600; ++y) {
        for (int x = 0; x < 1024; ++x) {
            bool inside = x >= 914 && x < 1014 && y >= 530 && y < 580;
            ASSERT_EQ(static_cast<uint8_t>(shown[y * 1024 + x]), inside ? 0x00 : 0xFF)
                << x << "," << y;
        }
    }
}

TEST_F(FramebufferDeviceTest, BadRecordsAreRefused) {
    openDevice();
    struct Case {
        uint32_t code;
        PicRequest rec;
    } cases[] = {
        {0x4701, {1, 0, 4, 0, 0, 1024, 600}}, {0x4701, {1, 0, -1, 0, 0, 1024, 600}},
        {0x4701, {1, 2, 0, 0, 0, 1024, 600}}, {0x4701, {1, 1, 0, 0, 0, -1, 600}},
        {0x4702, {4, 0, 0, 0, 0, 1024, 600}}, {0x4700, {9, 0, 0, 0, 0, 1024, 600}},
        {0x4700, {1, 1, 0, 0, 0, 10, -600}},
    };
    writeFrame(std::vector<uint8_t>(614400, 0x00));
    for (const Case& c : cases) {
        errno = 0;
        EXPECT_EQ(picture(c.code, c.rec), -1) << std::hex << c.code;
        EXPECT_EQ(errno, EINVAL);
    }
    ASSERT_EQ(picture(0x4702, {1, 0, 0, 0, 0, 1024, 600}), 0);
    EXPECT_EQ(panel(), std::string(emu::kPanelBytes, '\xFF'));  // no refused send got through
    // The send's mode is not the update's concern; an area off the frame is clipped away.
    EXPECT_EQ(picture(0x4701, {9, 1, 0, 2000, 0, 10, 10}), 0);
}

TEST_F(FramebufferDeviceTest, ModelFaultsApplyFromTheFaultsFile) {
    writeFile(root_ + "/faults",
              "fb0 hrdy-timeout\nspi busy-stuck\nspiflash stuck-bit 0x10 2\nspiflash wip-stuck\n");
    writeFile(root_ + "/.emu/spiflash.bin", std::string(emu::SpiFlash::kSize, '\0'));
    openDevice();
    errno = 0;
    EXPECT_EQ(request(0xFE04, 100), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_EQ(readreg(0x0206) & 0x0008, 0x0008);
    std::string flash = readFile(root_ + "/.emu/spiflash.bin");
    EXPECT_EQ(static_cast<uint8_t>(flash[0x10]), 0x04);  // the stuck bit reads 1
    EXPECT_EQ(static_cast<uint8_t>(flash[0x11]), 0x00);

    writeFile(root_ + "/faults", "");
    close(fd_);
    openDevice();  // a new open takes the changed faults
    EXPECT_EQ(request(0xFE04, 100), 0);
    EXPECT_EQ(readreg(0x0206) & 0x0008, 0);
}

}  // namespace
