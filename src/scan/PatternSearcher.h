#pragma once
// Finds every match of one pattern in one contiguous buffer. Prepared once per
// search, then run over each region.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "scan/Pattern.h"

class PatternSearcher {
public:
    explicit PatternSearcher(const std::vector<PatternByte>& pattern);

    // Appends the address of every match that lies wholly inside
    // [begin, begin + size), in ascending order.
    void Scan(const uint8_t* begin, size_t size, std::vector<uintptr_t>& matches) const;

    size_t Length() const { return pattern.size(); }

private:
    std::vector<PatternByte> pattern;
};
