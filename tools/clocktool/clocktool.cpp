// clocktool: reads the real-time clock, or sets it from a date and a time.
//   clocktool r dev
//   clocktool w dev year/mon/mday hour:min:sec
#include <cstring>

#include "program_help.h"
#include "rtc_access.h"
#include "usage.h"

int main(int argc, char** argv) {
    int answered = program_help::answer(argc, argv);
    if (answered >= 0) {
        return answered;
    }
    if (argc < 3 || argc > 5) {
        Usage();
        return 1;
    }
    // A clock that could not be read or set fails the run, so that a script never takes the
    // error for a clock read or set.
    if (std::strcmp(argv[1], "r") == 0) {
        return read_rtc(argv[2]) == 0 ? 0 : 1;
    }
    if (std::strcmp(argv[1], "w") == 0) {
        if (argc < 5) {
            Usage();  // no date or no time to set
            return 1;
        }
        return write_rtc(argv[2], argv[3], argv[4]) == 0 ? 0 : 1;
    }
    Usage();
    return 1;
}
