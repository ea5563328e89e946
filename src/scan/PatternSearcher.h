#pragma once
// Finds every match of one pattern in one contiguous buffer. Prepared once per
// search, then run over each region: a vector pass finds the positions where
// the pattern's two rarest fixed bytes both sit, and each of those is checked
// byte by byte, so the results are exactly those of comparing the pattern at
// every position.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "scan/Pattern.h"
#include "scan/ScanKernels.h"

namespace qm {

class PatternSearcher {
public:
    // Best is AVX2 where the processor has it, SSE2 elsewhere. Asking for AVX2
    // on a processor without it gives SSE2: nothing ever faults.
    enum class Kernel { Best, Sse2, Avx2 };

    explicit PatternSearcher(const std::vector<PatternByte>& pattern, Kernel kernel = Kernel::Best);

    // Appends the address of every match that lies wholly inside
    // [begin, begin + size), in ascending order. Reads nothing outside it.
    void Scan(const uint8_t* begin, size_t size, std::vector<uintptr_t>& matches) const;

    size_t Length() const { return elements.size(); }

    // The pass this searcher runs; Sse2 also for patterns scanned without one.
    Kernel KernelInUse() const { return kernel; }
    static bool Supports(Kernel kernel);

private:
    struct Element {
        uint8_t care;   // the bits the match rule compares
        uint8_t value;  // already masked by care
    };

    bool MatchesAt(const uint8_t* at) const {
        for (const Element& e : elements)
            if ((*at++ & e.care) != e.value) return false;
        return true;
    }

    std::vector<Element> elements;
    // Without a fixed byte there is nothing to look for: every position is
    // compared in full.
    bool anchored = false;
    ScanAnchors anchors{};
    size_t maxAnchorOffset = 0;
    Kernel kernel = Kernel::Sse2;
    FindCandidatesFn findCandidates = FindCandidatesSse2;
};

}  // namespace qm
