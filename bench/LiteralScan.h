#pragma once
// The scan as first written: every start position, the pattern's elements
// compared in order up to the first that differs. The benchmarks' reference;
// the module itself uses PatternSearcher.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "scan/Pattern.h"

namespace qm {

namespace bench {

inline void LiteralScan(const std::vector<PatternByte>& pattern, const uint8_t* begin, size_t size,
                        std::vector<uintptr_t>& matches) {
    const size_t n = pattern.size();
    if (n == 0 || size < n) return;
    for (size_t pos = 0; pos + n <= size; ++pos) {
        size_t i = 0;
        while (i < n && MatchesByte(begin[pos + i], pattern[i])) ++i;
        if (i == n) matches.push_back(reinterpret_cast<uintptr_t>(begin + pos));
    }
}

}  // namespace bench

}  // namespace qm
