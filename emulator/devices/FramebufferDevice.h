#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "BroadsheetModel.h"
#include "DeviceModel.h"

namespace emu {

// "/dev/fb0": the framebuffer driver of the e-paper controller.
//
// ROOT/dev/fb0 is the framebuffer memory (kFramebufferBytes: 600 rows of 1024 one-byte pixels)
// that the tools map shared. The controller behind the driver keeps its state in ROOT/.emu:
//   broadsheet.state  registers and host-bus state      sdram.bin    controller memory
//   spiflash.bin      the SPI flash (1 MiB)             panel.gray   what the panel shows
//   power             "on" or "sleep"
// Each process maps the state files on its first open and keeps them mapped until it ends, so a
// request costs no file access and every change is in the files at once.
//
// Requests (the third argument by value unless it is a record):
//   0xFE01 command code   0xFE02 data word   0xFE03 (result: data word read)   0xFE04 time-out
//   0x4602 fixed screen information (68 bytes on 32-bit ABIs, 80 on 64-bit; the _IOR forms
//          0x80444602 and 0x80504602 fill that layout)
//   0x46F6 power: 1 on, 2 sleep (others EINVAL); the state is kept but gates nothing
//   0x4698 16 bytes: product code, revision code, panel width, panel height (16 bits each,
//          little-endian), flash JEDEC id (3 bytes), power state (1 or 2), framebuffer
//          memory length in 4 KiB pages (16 bits), two zero bytes
//   0x46A3 1: reload the waveform header from flash byte 0x886 (others EINVAL)
//   0x4701 pic_request: take its area of the framebuffer memory into the controller, turned
//          by its rotation (odd rotations: the memory holds 1024 rows of 600)
//   0x4702 pic_request: update the whole panel in its mode
//   0x4700 pic_request: update its area of the frame (turned onto the panel) in its mode
// A record with a rotation outside 0 to 3, partial other than 0 or 1, a negative size or (for
// the updates) a mode above 3 fails with EINVAL; areas are clipped to the frame. Unknown
// requests fail with ENOTTY.
//
// Busy bits (see BroadsheetModel): after a command that starts work HRDY stays low until 0xFE04
// or for --busy-polls bus requests; after an SPI transfer 0x0206 bit 3 reads set --busy-polls
// times. Misuse is traced as "PID protocol-error fb0 REQUEST ARG WHAT": a command, data word or
// read while HRDY is low (controller-busy), an SPI transfer, chip-select change or read of 0x0200
// while the engine is busy (spi-busy), a data word beyond the command's parameters
// (extra-data-word) and a command or data word above 0xFFFF (above-16-bits).
//
// Faults (ROOT/faults):
//   ioctl fb0 REQUEST ERRNO      the request fails with ERRNO before it does anything
//   result fb0 REQUEST VALUE     the request returns VALUE: 0x4602 fails for any VALUE but 0,
//                                the others do their work and return VALUE
//   fb0 hrdy-timeout             0xFE04 never sees HRDY and fails with ETIMEDOUT at once
//   spi busy-stuck               the SPI engine's busy bit (0x0206 bit 3) never clears
//   spiflash wip-stuck           the flash's write-in-progress bit never clears
//   spiflash stuck-bit ADDR BIT  bit BIT (0-7) of flash byte ADDR (hex) stays 1
//
// Trace: one line per request; REQUEST is four hex digits ("FE01"), ARG the value in at least
// four hex digits ("0011"), "-" for a record pointer, or for pic_request
// "mode=M,partial=P,rotation=R,x=X,y=Y,width=W,height=H" in decimal.
class FramebufferDevice : public DeviceModel {
  public:
    static constexpr int kFramebufferBytes = kPanelBytes;  // a whole number of 4 KiB pages
    static constexpr int kMaxFramebufferBytes = 16 << 20;
    static constexpr int kMaxBusyPolls = 255;

    const char* name() const override { return "fb0"; }
    bool serves(const std::string& readerPath) const override { return readerPath == "/dev/fb0"; }
    int open(const EmuRoot& root, const std::string& readerPath, int flags, mode_t mode) override;
    int ioctl(const EmuRoot& root, int fd, uint32_t request, unsigned long arg) override;
    bool appliesRequestFaults() const override { return true; }
    // The memory keeps its length: a write at its end fails with ENOSPC.
    bool fixedSize() const override { return true; }
    bool mapFits(int fd, size_t length, int64_t offset) const override;
    int init(const EmuRoot& root, Options& options) override;
    const char* initHelp() const override {
        return "  --fb-memory=BYTES   length of the framebuffer memory (default 614400)\n"
               "  --busy-polls=N      polls the controller's busy bits stay set for (default 2,\n"
               "                      0: every command and transfer completes at once)\n";
    }

  private:
    struct Session;

    bool attach(const EmuRoot& root);
    void applyFaults();
    long request(const EmuRoot& root, int fd, uint32_t request, unsigned long arg);
    long fixedScreenInfo(int fd, unsigned long arg, int size);
    long power(const EmuRoot& root, unsigned long arg);
    long driverInfo(const EmuRoot& root, unsigned long arg);
    long picture(const EmuRoot& root, uint32_t request, unsigned long arg);
    static bool failedResult(uint32_t request, long result);
    bool updatesPanel(uint32_t request) const;
    void trace(const EmuRoot& root, uint32_t request, unsigned long arg, long result, int error);

    std::unique_ptr<Session> session_;
};

DeviceModel* framebufferDevice();

}  // namespace emu
