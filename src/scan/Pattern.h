#pragma once
// Byte signatures: hexadecimal pairs with "?" wildcards, parsed into 16-bit
// elements (low byte: value, high byte: ignore mask).

#include <cstdint>
#include <string>
#include <vector>

using PatternByte = uint16_t;

inline constexpr PatternByte kWildcard = 0xFF00;

inline bool MatchesByte(uint8_t m, PatternByte element) {
    const uint8_t mask = static_cast<uint8_t>(element >> 8);
    return (m & ~mask & 0xFF) == (element & ~mask & 0xFF);
}

// Parses a signature text; keeps no state, safe from any thread.
std::vector<PatternByte> ParsePattern(const std::string& text);
