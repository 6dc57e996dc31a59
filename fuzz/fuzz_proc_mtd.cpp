// Fuzz target: cardsign's search of the MTD listing for the "Info" partition (find_info_no, with
// parse_info_line), on the input as the listing's text. get_info_no itself opens the fixed path
// "/proc/mtd"; find_info_no is the same search on any stream.
//
// Checks against a reference written from the listing's rules: lines of at most 1022
// characters (a longer line goes on as the next one), a line counts when it begins with "mtd",
// holds "Info" in double quotes and a colon; the decimal number between "mtd" and the first
// colon; the first counting line with a number above 0 wins, else -1.
#include <sanitizer/common_interface_defs.h>

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mtd_info.h"

namespace {

const size_t kLineChars = 1022;

// The reason goes where the sanitizers report, which stays open under -close_fd_mask.
void fail(const char* what) {
    std::string line = std::string("fuzz_proc_mtd: ") + what;
    __sanitizer_report_error_summary(line.c_str());
    std::abort();
}

// strtol's reading of a decimal number: blanks, a sign, digits; -1 when it does not fit an int.
long long decimal(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1) {
            return -1;
        }
    }
    value = negative ? -value : value;
    return value > INT_MAX || value < INT_MIN ? -1 : value;
}

int reference(const uint8_t* data, size_t size) {
    size_t at = 0;
    while (at < size) {
        size_t end = at;
        while (end < size && end - at < kLineChars && data[end] != '\n') {
            ++end;
        }
        if (end < size && data[end] == '\n' && end - at < kLineChars) {
            ++end;
        }
        // The line as a C string: up to its first NUL.
        std::string line(reinterpret_cast<const char*>(data + at), end - at);
        line = line.substr(0, line.find('\0'));
        at = end;
        size_t colon = line.find(':');
        if (line.compare(0, 3, "mtd") != 0 || line.find("\"Info\"") == std::string::npos ||
            colon == std::string::npos) {
            continue;
        }
        long long number = decimal(line.substr(3, colon - 3));
        if (number > 0) {
            return static_cast<int>(number);
        }
    }
    return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // fmemopen wants a buffer of at least one byte; an empty listing is an empty file.
    std::vector<uint8_t> text(data, data + size);
    FILE* listing = size > 0 ? fmemopen(text.data(), size, "r") : std::fopen("/dev/null", "r");
    if (listing == nullptr) {
        fail("cannot open the listing stream");
    }
    int number = find_info_no(listing);
    std::fclose(listing);
    if (number != -1 && number <= 0) {
        fail("result neither -1 nor a partition number above 0");
    }
    if (number != reference(data, size)) {
        fail("partition number differs from the listing's rules");
    }
    return 0;
}
