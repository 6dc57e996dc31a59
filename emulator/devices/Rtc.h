#pragma once

#include <cstdint>

#include "DeviceModel.h"

namespace emu {

// RTC character devices "/dev/rtc" and "/dev/rtcN" (ROOT/dev/rtcN must exist; init makes rtc0).
// RTC_RD_TIME and RTC_SET_TIME as the kernel's RTC class does them: a time to set must pass the
// kernel's validity check (EINVAL otherwise), and the clock runs on from the time set. A node
// keeps its offset from the host clock in ROOT/.emu/<node>, so it survives from run to run.
// Trace (device "rtc"): "open PATH FD", "80247009 FIELDS 0", "4024700A FIELDS RESULT".
// Init option: --rtc=YYYY-MM-DDTHH:MM:SS (default: the host's time).
// Fault: "rtc year N" makes RTC_RD_TIME report N (any int) as the years since 1900, the clock
// itself unchanged.
class Rtc : public DeviceModel {
  public:
    const char* name() const override { return "rtc"; }
    bool serves(const std::string& readerPath) const override;
    int open(const EmuRoot& root, const std::string& readerPath, int flags, mode_t mode) override;
    int ioctl(const EmuRoot& root, int fd, uint32_t request, unsigned long arg) override;
    int init(const EmuRoot& root, Options& options) override;
    const char* initHelp() const override {
        return "  --rtc=YYYY-MM-DDTHH:MM:SS  time of the RTC (default: the host's time)\n";
    }

  private:
    std::map<int, std::string> nodes_;  // descriptor -> node name ("rtc0")
};

// The kernel's rtc_valid_tm on the nine fields of struct rtc_time (sec, min, hour, mday, mon,
// year since 1900, ...): 0, or -EINVAL.
int rtcValidTime(const int fields[9]);
// Seconds since 1970 of a valid time, and the fields (wday and yday filled) of a second count.
int64_t rtcSeconds(const int fields[9]);
void rtcFields(int64_t seconds, int fields[9]);

DeviceModel* rtcDevice();

}  // namespace emu
