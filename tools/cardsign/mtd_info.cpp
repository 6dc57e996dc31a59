/*
 * Finds a partition number by scanning the MTD listing until a matching line carries a number
 * above zero. The parser sees only text and the scan only an open stream, so just the outermost
 * function touches the real listing.
 */
#include "mtd_info.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cardsign_files.h"

bool parse_info_line(const char* line, int* number) {
    if (std::strncmp(line, "mtd", 3) != 0 || std::strstr(line, "\"Info\"") == nullptr) {
        return false;
    }
    const char* colon = std::strchr(line, ':');
    if (colon == nullptr) {
        return false;
    }
    // The prefix test guarantees the colon lies at or after line + 3; "mtd7:" leaves "7".
    std::string digits(line + 3, colon);
    errno = 0;
    long value = std::strtol(digits.c_str(), nullptr, 10);
    if (errno == ERANGE || value > INT_MAX || value < INT_MIN) {
        value = -1;
    }
    *number = static_cast<int>(value);
    return true;
}

int find_info_no(FILE* listing) {
    char line[1024];
    while (std::fgets(line, 1023, listing) != nullptr) {
        int number = 0;
        if (parse_info_line(line, &number) && number > 0) {
            return number;
        }
    }
    return -1;
}

int get_info_no() {
    FILE* listing = std::fopen(kProcMtd, "re");
    if (listing == nullptr) {
        std::printf("/proc/mtdopen error\n");
        return -1;
    }
    int number = find_info_no(listing);
    std::fclose(listing);
    return number;
}
