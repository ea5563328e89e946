#pragma once
// The search of the host executable's image for signatures.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "scan/Pattern.h"

namespace qm {

// Walks the address space from the main module's base and scans the committed
// regions of the host image, logging every step. Gives every match of the
// first region that has any, in ascending order; empty when none has.
std::vector<uintptr_t> FindPattern(const std::vector<PatternByte>& pattern);

// Every pattern searched in one walk over the host image, each region read
// once for all the patterns not yet found; a pattern stops being searched for
// after the first region in which it matches, and the walk ends once every
// pattern has. Nothing is logged meanwhile: Report(i) then writes pattern i's
// search to the log line for line as FindPattern would have written it, had
// it searched for that pattern alone, and gives what FindPattern would give.
class ImageSearch {
public:
    // At most 32 patterns.
    explicit ImageSearch(const std::vector<std::vector<PatternByte>>& patterns);

    std::vector<uintptr_t> Report(size_t i) const;

private:
    // A region of the host image, as the walk came upon it.
    struct Region {
        uintptr_t base;
        int32_t size;      // as the log shows it
        std::string path;  // of the module at its allocation base, as logged
        bool scanned;      // readable, and searched for some pattern
        bool whole;        // every part of it could be read when searched
    };
    struct Outcome {
        std::vector<PatternByte> pattern;
        std::vector<uintptr_t> matches;
        size_t regions = 0;  // regions of the walk this pattern's search went through
    };

    std::vector<Region> regions;
    std::vector<Outcome> outcomes;
    // How the walk ended for the patterns never found: at the end of the
    // address space, or with VirtualQuery's error.
    bool endOfMemory = true;
    uint32_t endError = 0;
};

}  // namespace qm
