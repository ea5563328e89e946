#pragma once
// Byte signatures: hexadecimal pairs with "?" wildcards, parsed into 16-bit
// elements (low byte: value, high byte: ignore mask).

#include <cstdint>
#include <string>
#include <vector>

namespace qm {

using PatternByte = uint16_t;

inline constexpr PatternByte kWildcard = 0xFF00;

inline bool MatchesByte(uint8_t m, PatternByte element) {
    const uint8_t mask = static_cast<uint8_t>(element >> 8);
    return (m & ~mask & 0xFF) == (element & ~mask & 0xFF);
}

// Parses a signature text; keeps no state, safe from any thread. A pair that
// is not two hex digits reads as far as it can ("1G" is 0x01, "G1" is 0x00).
std::vector<PatternByte> ParsePattern(const std::string& text);

// The pairs of a signature text that are neither a wildcard nor two hex
// digits, in text order, so a caller can say why a signature never matches.
std::vector<std::string> InvalidPairs(const std::string& text);

}  // namespace qm
