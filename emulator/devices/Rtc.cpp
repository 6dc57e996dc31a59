/*
 * Emulates RTC nodes by keeping, for each node, only the difference between its time and the
 * host's. A read adds that offset to the host's seconds, wraps the sum into the chip's range and
 * splits it into calendar fields; a set checks the fields, turns them into seconds and stores the
 * new difference. init writes the chip name and the offset of rtc0, which later calls read back
 * from the state files, so programs share one clock without sharing memory.
 */
#include "Rtc.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "Faults.h"
#include "HostClock.h"
#include "Trace.h"

namespace emu {
namespace {

constexpr uint32_t kReadTime = 0x80247009;
constexpr uint32_t kSetTime = 0x4024700A;
// Positions in the caller's struct rtc_time, which ioctl accesses as a plain int array, so the
// order must stay that of the struct. kMon counts from 0 and kYear from 1900.
enum Field { kSec, kMin, kHour, kMday, kMon, kYear, kWday, kYday, kIsdst };
constexpr char kChipState[] = "rtc-chip";

// The ranges the drivers give the RTC class (range_min, range_max).
const RtcChip kChips[] = {
    {"pl031", 0, 0xFFFFFFFFLL},         // 32-bit counter of seconds since 1970
    {"ds1307", 946684800, 4102444799},  // 2000-01-01 00:00:00 to 2099-12-31 23:59:59
};

bool isLeap(int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// month counts from 0 here, unlike in daysFromCivil, and must be below 12 because it indexes the
// table unchecked.
int monthDays(unsigned month, int64_t year) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return days[month] + (month == 1 && isLeap(year) ? 1 : 0);
}

// Days since 1970-01-01 of a proleptic Gregorian date (month 1 to 12).
int64_t daysFromCivil(int64_t year, int64_t month, int64_t day) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day comes last, where it shifts no other month.
    year -= month <= 2 ? 1 : 0;
    // Rounds down for negative years too: year -1 gives -400 / 400 = -1, not 0.
    int64_t era = (year >= 0 ? year : year - 399) / 400;
    int64_t yoe = year - era * 400;
    int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Eras are 400 years of 146097 days, and 719468 is the day number of 1970-01-01 in this count.
    // For 2000-03-01 the era is 5 and doe 0, giving 730485 - 719468 = 11017.
    return era * 146097 + doe - 719468;
}

std::string nodeName(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

// The node a descriptor is open on ("rtc0"), from the file it refers to, so that a duplicated
// descriptor reaches the same clock.
std::string nodeOf(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    // readlink writes no terminator, so one byte is held back for it. The link shows the resolved
    // path, so a node reached through a symbolic link counts as its target.
    ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0) {
        return "";
    }
    target[n] = '\0';
    return nodeName(target);
}

// The RTC keeps the host's pace, also in a program whose clock runs faster: its offset from the
// host's clock is shared by every run and by init.
int64_t hostSeconds() {
    return static_cast<int64_t>(hostRealtimeSeconds());
}

int64_t readOffset(const EmuRoot& root, const std::string& node) {
    FILE* file = std::fopen(root.state(node).c_str(), "re");
    if (file == nullptr) {
        return 0;  // never set: the host's time
    }
    long long offset = 0;
    if (std::fscanf(file, "%lld", &offset) != 1) {
        offset = 0;
    }
    std::fclose(file);
    return offset;
}

// Writes a temporary file and renames it over the old one, so a concurrent readOffset sees either
// the old offset or the new one, not a half-written file.
int writeOffset(const EmuRoot& root, const std::string& node, int64_t offset) {
    std::string path = root.state(node);
    std::string temporary = path + ".new";
    FILE* file = std::fopen(temporary.c_str(), "we");
    if (file == nullptr) {
        return -1;
    }
    bool written = std::fprintf(file, "%lld\n", static_cast<long long>(offset)) > 0;
    // Buffered output may fail only when it is flushed, so the result of fclose counts as well; it
    // is tested first so that the file is closed in either case.
    if (std::fclose(file) != 0 || !written) {
        return -1;
    }
    return std::rename(temporary.c_str(), path.c_str());
}

// Shows the raw field values: 2 January 2024 appears as year=124,mon=0,mday=2.
std::string fieldText(const int fields[9]) {
    char text[128];
    std::snprintf(text, sizeof text, "year=%d,mon=%d,mday=%d,hour=%d,min=%d,sec=%d", fields[kYear],
                  fields[kMon], fields[kMday], fields[kHour], fields[kMin], fields[kSec]);
    return text;
}

// "YYYY-MM-DDTHH:MM:SS" into the fields; false when the text has another form.
bool parseIsoTime(const std::string& text, int fields[9]) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, used = 0;
    // %n stores how many characters were consumed and is not counted among the 6 conversions.
    // Comparing it with the size refuses trailing text: "2024-01-02T03:04:05Z" uses 19 of 20
    // characters.
    if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d%n", &year, &month, &day, &hour, &minute,
                    &second, &used) != 6 ||
        static_cast<size_t>(used) != text.size()) {
        return false;
    }
    std::memset(fields, 0, 9 * sizeof fields[0]);
    fields[kYear] = year - 1900;
    fields[kMon] = month - 1;
    fields[kMday] = day;
    fields[kHour] = hour;
    fields[kMin] = minute;
    fields[kSec] = second;
    return true;
}

// "rtc year N": the read reports N as the years since 1900, as a driver with a corrupt year
// register may.
void applyYearFault(int fields[9]) {
    const Fault* fault = Faults::current().find("rtc", "year");
    if (fault == nullptr) {
        return;
    }
    const std::string& text = fault->word(2);
    char* end = nullptr;
    errno = 0;
    long long year = std::strtoll(text.c_str(), &end, 10);
    // A word that is not wholly a number, or does not fit an int, leaves the true year in place.
    if (!text.empty() && *end == '\0' && errno == 0 && year >= INT_MIN && year <= INT_MAX) {
        fields[kYear] = static_cast<int>(year);
    }
}

// The chip chosen at init; pl031 when the root names none.
const RtcChip& chipOf(const EmuRoot& root) {
    FILE* file = std::fopen(root.state(kChipState).c_str(), "re");
    char name[32] = "";
    if (file != nullptr) {
        if (std::fscanf(file, "%31s", name) != 1) {
            name[0] = '\0';
        }
        std::fclose(file);
    }
    // An absent file, an empty one and an unknown name all end at the default chip.
    const RtcChip* chip = rtcChip(name);
    return chip != nullptr ? *chip : kChips[0];
}

// What the chip reads at a count of seconds: past its last second it wraps to its first, as a
// counter (pl031's 32 bits) or a two-digit year (ds1307) does.
int64_t chipReading(const RtcChip& chip, int64_t seconds) {
    int64_t span = chip.last - chip.first + 1;
    // For ds1307 the second after the last, 4102444800, is a whole span past the first and reads
    // 946684800. The remainder is negative for a time before the first second, hence the
    // correction below.
    int64_t since = (seconds - chip.first) % span;
    return chip.first + (since < 0 ? since + span : since);
}

}  // namespace

const RtcChip* rtcChip(const std::string& name) {
    for (const RtcChip& chip : kChips) {
        if (name == chip.name) {
            return &chip;
        }
    }
    return nullptr;
}

int rtcValidTime(const int fields[9]) {
    int year = fields[kYear];
    // The order matters: the month is checked before monthDays indexes its table with it. The
    // casts to unsigned turn negative values into huge ones, so one comparison covers both ends of
    // a range.
    if (year < 70 || year > INT_MAX - 1900 || static_cast<unsigned>(fields[kMon]) >= 12 ||
        fields[kMday] < 1 ||
        fields[kMday] > monthDays(static_cast<unsigned>(fields[kMon]), int64_t{year} + 1900) ||
        static_cast<unsigned>(fields[kHour]) >= 24 || static_cast<unsigned>(fields[kMin]) >= 60 ||
        static_cast<unsigned>(fields[kSec]) >= 60) {
        return -EINVAL;
    }
    return 0;
}

// Expects fields that passed rtcValidTime; the month is not range-checked here. Widening to 64
// bits before the arithmetic keeps large years from overflowing an int.
int64_t rtcSeconds(const int fields[9]) {
    int64_t days = daysFromCivil(int64_t{fields[kYear]} + 1900, fields[kMon] + 1, fields[kMday]);
    return days * 86400 + int64_t{fields[kHour]} * 3600 + int64_t{fields[kMin]} * 60 + fields[kSec];
}

void rtcFields(int64_t seconds, int fields[9]) {
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    // Division truncates toward zero, so times before 1970 need a borrowed day: -1 becomes day -1
    // with 86399 seconds, 1969-12-31 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Civil date of a day count (inverse of daysFromCivil).
    int64_t z = days + 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    // The corrections take out the leap days before dividing by 365. On the last day of an era,
    // doe 146096, they give 145999 / 365 = 399; without them the year would come out as 400.
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t day = doy - (153 * mp + 2) / 5 + 1;
    // mp counts months from March. Day 306 of such a year gives mp 10, which is January, and day
    // 1; the year is then raised by one for January and February.
    int64_t month = mp < 10 ? mp + 3 : mp - 9;
    int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);

    fields[kSec] = static_cast<int>(rest % 60);
    fields[kMin] = static_cast<int>(rest / 60 % 60);
    fields[kHour] = static_cast<int>(rest / 3600);
    fields[kMday] = static_cast<int>(day);
    fields[kMon] = static_cast<int>(month - 1);
    fields[kYear] = static_cast<int>(year - 1900);
    int64_t weekday = (days + 4) % 7;  // 1970-01-01 was a Thursday
    fields[kWday] = static_cast<int>(weekday < 0 ? weekday + 7 : weekday);
    fields[kYday] = static_cast<int>(days - daysFromCivil(year, 1, 1));
    fields[kIsdst] = 0;
}

bool Rtc::serves(const std::string& readerPath) const {
    const std::string prefix = "/dev/rtc";
    if (readerPath.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    // "/dev/rtc" itself passes, as there is nothing left to check; "/dev/rtc0a" does not.
    for (size_t i = prefix.size(); i < readerPath.size(); ++i) {
        if (readerPath[i] < '0' || readerPath[i] > '9') {
            return false;
        }
    }
    return true;
}

// One opener at a time: the open holds a lock on the node's file for as long as its descriptor
// (and any duplicate of it) stays open.
int Rtc::open(const EmuRoot& root, const std::string& readerPath, int flags, mode_t mode) {
    int fd = openDeviceNode(root, readerPath, flags, mode);
    if (fd < 0) {
        return -1;
    }
    // flock ties the lock to the open file description, so a second open conflicts even within one
    // process, while duplicates share the lock. LOCK_NB makes the loser fail at once instead of
    // waiting.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Taken before close, which may overwrite errno.
        int error = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

int Rtc::ioctl(const EmuRoot& root, int fd, uint32_t request, unsigned long arg) {
    std::string node = nodeOf(fd);
    if (node.compare(0, 3, "rtc") != 0 || (request != kReadTime && request != kSetTime)) {
        return DeviceModel::ioctl(root, fd, request, arg);
    }
    if (arg == 0) {
        errno = EFAULT;
        return -1;
    }
    int* fields = reinterpret_cast<int*>(arg);
    int result = 0;
    if (request == kReadTime) {
        rtcFields(chipReading(chipOf(root), hostSeconds() + readOffset(root, node)), fields);
        // Applied after the conversion, so the weekday and day of the year still belong to the
        // true date.
        applyYearFault(fields);
    } else if (rtcValidTime(fields) != 0) {
        result = -EINVAL;
    } else if (rtcSeconds(fields) < chipOf(root).first || rtcSeconds(fields) > chipOf(root).last) {
        // With ds1307, 1999-12-31 23:59:59 is a valid date but one second before the range. The
        // validity check has to come first, as rtcSeconds relies on it.
        result = -ERANGE;
    } else if (writeOffset(root, node, rtcSeconds(fields) - hostSeconds()) != 0) {
        result = -EIO;
    }
    // Traced before errno is set, so refused requests appear too, with the negative error as
    // result. A read shows the year after any fault was applied.
    if (Trace::enabled(name())) {
        Trace::line(root, name(), request == kReadTime ? "80247009" : "4024700A",
                    fieldText(fields).c_str(), result);
    }
    if (result != 0) {
        errno = -result;
        return -1;
    }
    return 0;
}

int Rtc::init(const EmuRoot& root, Options& options) {
    // The chip is settled before the time, because its range decides which times are accepted.
    std::string chipName = options.take("rtc-chip", kChips[0].name);
    const RtcChip* chip = rtcChip(chipName);
    if (chip == nullptr) {
        std::fprintf(stderr, "rtc: --rtc-chip=%s is no chip of the emulator (pl031, ds1307)\n",
                     chipName.c_str());
        return -1;
    }
    std::string time = options.take("rtc");
    // Written even when no time is given, so a repeated init puts rtc0 back on the host's time.
    int64_t offset = 0;
    if (!time.empty()) {
        int fields[9];
        if (!parseIsoTime(time, fields) || rtcValidTime(fields) != 0) {
            std::fprintf(stderr, "rtc: --rtc=%s is no valid YYYY-MM-DDTHH:MM:SS time\n",
                         time.c_str());
            return -1;
        }
        if (rtcSeconds(fields) < chip->first || rtcSeconds(fields) > chip->last) {
            std::fprintf(stderr, "rtc: --rtc=%s is outside the range of the %s chip\n",
                         time.c_str(), chip->name);
            return -1;
        }
        offset = rtcSeconds(fields) - hostSeconds();
    }
    // Without O_TRUNC an existing node file keeps its content; only its existence matters here.
    int fd = ::open(root.map("/dev/rtc0").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 || ::close(fd) != 0) {
        std::fprintf(stderr, "rtc: cannot create %s: %s\n", root.map("/dev/rtc0").c_str(),
                     std::strerror(errno));
        return -1;
    }
    if (writeOffset(root, "rtc0", offset) != 0) {
        std::fprintf(stderr, "rtc: cannot write %s\n", root.state("rtc0").c_str());
        return -1;
    }
    FILE* file = std::fopen(root.state(kChipState).c_str(), "we");
    bool written = file != nullptr && std::fprintf(file, "%s\n", chip->name) > 0;
    if (file == nullptr || std::fclose(file) != 0 || !written) {
        std::fprintf(stderr, "rtc: cannot write %s\n", root.state(kChipState).c_str());
        return -1;
    }
    return 0;
}

DeviceModel* rtcDevice() {
    static Rtc device;
    return &device;
}

}  // namespace emu
