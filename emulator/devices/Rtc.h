#pragma once

#include <cstdint>

#include "DeviceModel.h"

namespace emu {

// RTC character devices "/dev/rtc" and "/dev/rtcN" (ROOT/dev/rtcN must exist; init makes rtc0).
// RTC_RD_TIME and RTC_SET_TIME as the kernel's RTC class does them: a time to set must pass the
// kernel's validity check (EINVAL otherwise) and lie in the chip's range (ERANGE otherwise), and
// the clock runs on from the time set; past the chip's last second it reads its first again. A node
// keeps its offset from the host clock in ROOT/.emu/<node>, so it survives from run to run. As the
// RTC class, a node has one opener at a time (a second open fails with EBUSY until the first
// descriptor is closed), and a request without its argument fails with EFAULT. Trace (device
// "rtc"): "open PATH FD", "80247009 FIELDS 0", "4024700A FIELDS RESULT". Init options:
// --rtc=YYYY-MM-DDTHH:MM:SS (default: the host's time); --rtc-chip=NAME, the chip whose range
// applies (ROOT/.emu/rtc-chip): pl031 (the default; a 32-bit count of seconds, 1970-01-01 00:00:00
// to 2106-02-07 06:28:15) or ds1307 (2000-01-01 to 2099-12-31 23:59:59). Fault: "rtc year N" makes
// RTC_RD_TIME report N (any int) as the years since 1900, the clock itself unchanged.
class Rtc : public DeviceModel {
  public:
    const char* name() const override { return "rtc"; }
    bool serves(const std::string& readerPath) const override;
    int open(const EmuRoot& root, const std::string& readerPath, int flags, mode_t mode) override;
    int ioctl(const EmuRoot& root, int fd, uint32_t request, unsigned long arg) override;
    int init(const EmuRoot& root, Options& options) override;
    const char* initHelp() const override {
        return "  --rtc=YYYY-MM-DDTHH:MM:SS  time of the RTC (default: the host's time)\n"
               "  --rtc-chip=NAME            RTC chip whose range applies: pl031 (default) or "
               "ds1307\n";
    }

  private:
    std::map<int, std::string> nodes_;  // descriptor -> node name ("rtc0")
};

// The kernel's rtc_valid_tm on the nine fields of struct rtc_time (sec, min, hour, mday, mon,
// year since 1900, ...): 0, or -EINVAL.
int rtcValidTime(const int fields[9]);
// The range of times a chip holds, in seconds since 1970.
struct RtcChip {
    const char* name;
    int64_t first;
    int64_t last;
};
// The chip of that name, or null.
const RtcChip* rtcChip(const std::string& name);
// Seconds since 1970 of a valid time, and the fields (wday and yday filled) of a second count.
int64_t rtcSeconds(const int fields[9]);
void rtcFields(int64_t seconds, int fields[9]);

DeviceModel* rtcDevice();

}  // namespace emu
