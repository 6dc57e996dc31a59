#include "TraceLine.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace {

bool parseNumber(const std::string& text, int base, long long& value) {
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(text.c_str(), &end, base);
    return errno == 0 && *end == '\0';
}

bool parseLine(const std::string& text, TraceLine& line) {
    std::istringstream in(text);
    std::string pid, request;
    if (!(in >> pid >> line.device >> request)) {
        return false;
    }
    std::string rest;
    std::getline(in, rest);
    size_t first = rest.find_first_not_of(' ');
    size_t last = rest.find_last_of(' ');
    if (first == std::string::npos || last == std::string::npos || last < first) {
        return false;
    }
    std::string result = rest.substr(last + 1);
    size_t colon = result.find(':');
    line.error = colon == std::string::npos ? "" : result.substr(colon + 1);
    long long pidValue = 0, requestValue = 0, resultValue = 0;
    if (!parseNumber(pid, 10, pidValue) || !parseNumber(request, 16, requestValue) ||
        !parseNumber(result.substr(0, colon), 10, resultValue)) {
        return false;
    }
    line.pid = static_cast<pid_t>(pidValue);
    line.request = static_cast<uint32_t>(requestValue);
    line.arg = rest.substr(first, last - first);
    line.result = static_cast<long>(resultValue);
    return true;
}

}  // namespace

std::vector<TraceLine> parseTrace(const std::vector<std::string>& lines,
                                  const std::string& device) {
    std::vector<TraceLine> parsed;
    for (const std::string& text : lines) {
        TraceLine line;
        if (parseLine(text, line) && line.device == device) {
            parsed.push_back(line);
        }
    }
    return parsed;
}
