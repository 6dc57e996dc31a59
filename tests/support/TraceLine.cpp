/*
 * Turns trace text into TraceLine records for one device. parseTrace hands each line to parseLine,
 * which takes three fields off the front with nextField and finds the result from the back, so the
 * argument between them stays whole. A line enters the list only when its numbers parse in full.
 */
#include "TraceLine.h"

#include <charconv>
#include <string_view>
#include <system_error>
#include <utility>

namespace {

constexpr size_t kNone = std::string_view::npos;

// Succeeds only when the whole text is a number: from_chars stops at the first foreign character,
// so FG02 ends at G and is refused. A bare 0x keeps its prefix, since no digit follows, and fails
// at the x.
bool parseNumber(std::string_view text, int base, long long& value) {
    if (base == 16 && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
    }
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value, base);
    return !text.empty() && error == std::errc() && stop == end;
}

// Takes the next blank-separated field off the front of text.
bool nextField(std::string_view& text, std::string_view& field) {
    size_t start = text.find_first_not_of(' ');
    if (start == kNone) {
        return false;
    }
    size_t end = text.find(' ', start);
    end = end == kNone ? text.size() : end;
    field = text.substr(start, end - start);
    text.remove_prefix(end);
    return true;
}

bool parseLine(std::string_view text, const std::string& device, TraceLine& line) {
    std::string_view pid, name, request;
    if (!nextField(text, pid) || !nextField(text, name) || name != device ||
        !nextField(text, request)) {
        return false;
    }
    // What is left: " ARG RESULT", where ARG may hold blanks.
    size_t first = text.find_first_not_of(' ');
    // With " 0140 0" left, first is 1 and last is 5, which gives the argument 0140 and the result
    // 0. With only " 0140" left, last is 0, before first: the result is missing.
    size_t last = text.find_last_of(' ');
    if (first == kNone || last == kNone || last < first) {
        return false;
    }
    std::string_view result = text.substr(last + 1);
    size_t colon = result.find(':');
    long long pidValue = 0, requestValue = 0, resultValue = 0;
    if (!parseNumber(pid, 10, pidValue) || !parseNumber(request, 16, requestValue) ||
        !parseNumber(result.substr(0, colon), 10, resultValue)) {
        return false;
    }
    line.pid = static_cast<pid_t>(pidValue);
    line.device = device;
    line.request = static_cast<uint32_t>(requestValue);
    line.arg = std::string(text.substr(first, last - first));
    line.result = static_cast<long>(resultValue);
    line.error = colon == kNone ? "" : std::string(result.substr(colon + 1));
    return true;
}

}  // namespace

std::vector<TraceLine> parseTrace(const std::vector<std::string>& lines,
                                  const std::string& device) {
    std::vector<TraceLine> parsed;
    for (const std::string& text : lines) {
        TraceLine line;
        if (parseLine(text, device, line)) {
            parsed.push_back(std::move(line));
        }
    }
    return parsed;
}
