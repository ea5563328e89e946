#include "scan/PatternSearcher.h"

PatternSearcher::PatternSearcher(const std::vector<PatternByte>& pattern) : pattern(pattern) {}

void PatternSearcher::Scan(const uint8_t* begin, size_t size, std::vector<uintptr_t>& matches) const {
    const size_t n = pattern.size();
    if (n == 0 || size < n) return;
    for (size_t pos = 0; pos + n <= size; ++pos) {
        size_t i = 0;
        while (i < n && MatchesByte(begin[pos + i], pattern[i])) ++i;
        if (i == n) matches.push_back(reinterpret_cast<uintptr_t>(begin + pos));
    }
}
