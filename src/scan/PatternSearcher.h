#pragma once
// Finds every match of one pattern in one contiguous buffer. Prepared once per
// search, then run over each region: a vector pass finds the positions where
// two of the pattern's fixed bytes (its anchors) both sit and compares the
// pattern's first bytes there with vector compares; the few that pass are
// compared in full, so the results are exactly those of comparing the pattern
// at every position.
//
// The anchors start as the two fixed bytes rarest in code. Where the haystack
// is thick with them, the second anchor moves, within one Scan, to the fixed
// byte that turned most of their candidates away, so a flood of the anchor
// bytes or of near copies of the pattern soon yields no candidates.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "scan/Pattern.h"
#include "scan/ScanKernels.h"

namespace qm {

class PatternSearcher {
public:
    // Best is the widest pass the processor has, except over a buffer of
    // kLargeScan bytes or more, which cannot be in the cache: there the AVX2
    // pass reads memory faster than the AVX-512 one, whose 64-byte reads of
    // the second anchor mostly straddle two lines. Asking for a pass the
    // processor lacks gives the widest it has below it: nothing ever faults.
    enum class Kernel { Best, Sse2, Avx2, Avx512 };

    explicit PatternSearcher(const std::vector<PatternByte>& pattern, Kernel kernel = Kernel::Best);

    // Appends the address of every match that lies wholly inside
    // [begin, begin + size), in ascending order. Reads nothing outside it.
    void Scan(const uint8_t* begin, size_t size, std::vector<uintptr_t>& matches) const;

    size_t Length() const { return elements.size(); }

    // Whether the whole pattern matches at at, whose Length() bytes must all
    // be readable.
    bool MatchesAt(const uint8_t* at) const { return MatchesFrom(at, 0); }

    // The pass this searcher runs; Sse2 also for patterns scanned without one.
    Kernel KernelInUse() const { return kernel; }
    // The pass a Scan of size bytes runs.
    Kernel KernelFor(size_t size) const { return size >= kLargeScan && large != nullptr ? Kernel::Avx2 : kernel; }
    static constexpr size_t kLargeScan = size_t{64} << 20;
    static bool Supports(Kernel kernel);

    // Where in the pattern the two bytes sit that the vector pass looks for
    // first (both 0 without a fixed byte), so a benchmark can flood them.
    // A Scan may move the second away from there as it goes.
    size_t FirstAnchor() const { return plan.firstOffset; }
    size_t SecondAnchor() const { return plan.secondOffset; }

private:
    struct Element {
        uint8_t care;   // the bits the match rule compares
        uint8_t value;  // already masked by care
    };

    bool MatchesFrom(const uint8_t* at, size_t from) const {
        for (size_t i = from; i < elements.size(); ++i)
            if ((at[i] & elements[i].care) != elements[i].value) return false;
        return true;
    }

    // Moves plan's second anchor to the fixed head byte that misses counted
    // most often, and takes the narrowing bytes anew for the new pair.
    void MoveSecondAnchor(ScanPlan& plan, const AnchorMisses& misses) const;
    void TakeExtras(ScanPlan& plan) const;

    std::vector<Element> elements;
    // The fixed bytes of the head, rarest in code first.
    std::vector<uint8_t> headFixed;
    // Without a fixed byte there is nothing to look for: every position is
    // compared in full.
    bool anchored = false;
    ScanPlan plan{};
    size_t maxAnchorOffset = 0;
    Kernel kernel = Kernel::Sse2;
    FindHeadMatchesFn findHeadMatches = FindHeadMatchesSse2;
    FindHeadMatchesFn large = nullptr;  // for kLargeScan bytes or more, when it differs
};

}  // namespace qm
