#include "scan/Pattern.h"

#include <cctype>
#include <cstdlib>

namespace qm {

namespace {

// Pairs are cut only after every blank is gone, so a signature may group its
// digits however its writer likes.
std::string Squeeze(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') continue;
        out.push_back(c);
    }
    return out;
}

bool IsHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

std::vector<PatternByte> ParsePattern(const std::string& text) {
    const std::string s = Squeeze(text);
    std::vector<PatternByte> out;
    out.reserve(s.size() / 2);
    for (size_t i = 0; i + 1 < s.size(); i += 2) {
        if (s[i] == '?' || s[i + 1] == '?') {
            out.push_back(kWildcard);
            continue;
        }
        // A pair that does not start with a digit is a failed conversion: 0.
        // strtoul alone would read a sign ("-1" as 0xFF).
        if (!IsHexDigit(s[i])) {
            out.push_back(0x00);
            continue;
        }
        const char pair[3] = {s[i], s[i + 1], '\0'};
        out.push_back(static_cast<PatternByte>(std::strtoul(pair, nullptr, 16) & 0xFF));
    }
    return out;
}

std::vector<std::string> InvalidPairs(const std::string& text) {
    const std::string s = Squeeze(text);
    std::vector<std::string> out;
    for (size_t i = 0; i + 1 < s.size(); i += 2) {
        if (s[i] == '?' || s[i + 1] == '?') continue;
        if (!IsHexDigit(s[i]) || !IsHexDigit(s[i + 1])) out.push_back(s.substr(i, 2));
    }
    return out;
}

}  // namespace qm
