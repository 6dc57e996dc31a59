/*
 * Converts between bytes and the text that people type or read. Both parsers collect their result
 * in a local and hand it over as the last step, so the caller's variable keeps its old value when
 * they return false.
 */
#include "HexText.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace factory {
namespace {

// Gives -1 for a character that is no hex digit; parseHex relies on the sign to refuse it.
int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

std::string toHex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 0x0F];
    }
    return text;
}

bool parseHex(const std::string& text, std::vector<uint8_t>& out) {
    if (text.size() % 2 != 0) {
        return false;
    }
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        int high = hexValue(text[i]);
        int low = hexValue(text[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        // The first digit is the high half: "4F" gives 4 << 4 | 15, which is 0x4F.
        bytes.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    out.swap(bytes);
    return true;
}

std::string printableText(const std::vector<uint8_t>& bytes) {
    std::string text;
    for (uint8_t b : bytes) {
        if (b == 0) {
            break;
        }
        // The backslash is escaped too, so a \x in the output can only be an escape.
        if (b >= 0x20 && b < 0x7F && b != '\\') {
            text += static_cast<char>(b);
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof(escaped), "\\x%02X", b);
            text += escaped;
        }
    }
    return text;
}

bool parseUnsigned(const std::string& text, unsigned long limit, unsigned long& value) {
    // strtoul would accept a sign and wrap "-1" to a huge value.
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') {
        return false;
    }
    // strtoul sets errno only on failure, so a stale value would refuse good input.
    errno = 0;
    char* end = nullptr;
    // The base is chosen here, so "010" means ten and not octal eight.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    unsigned long parsed = std::strtoul(text.c_str(), &end, hex ? 16 : 10);
    if (errno != 0 || end == text.c_str() || *end != '\0' || parsed > limit) {
        return false;
    }
    value = parsed;
    return true;
}

}  // namespace factory
