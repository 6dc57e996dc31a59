#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace factory {

// Upper-case hex digits of the bytes, no separators.
std::string toHex(const std::vector<uint8_t>& bytes);
// Bytes from an even number of hex digits (either case); false on anything else.
bool parseHex(const std::string& text, std::vector<uint8_t>& out);
// The bytes up to the first NUL, with bytes outside printable ASCII shown as \xHH.
std::string printableText(const std::vector<uint8_t>& bytes);
// A decimal or 0x-prefixed hex number no greater than limit; false on anything else.
bool parseUnsigned(const std::string& text, unsigned long limit, unsigned long& value);

}  // namespace factory
