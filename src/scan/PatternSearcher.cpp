#include "scan/PatternSearcher.h"

#include <algorithm>

#include "scan/ByteFrequency.h"

namespace qm {

namespace {

constexpr size_t kGroup = 64;  // start positions per candidate mask

}  // namespace

bool PatternSearcher::Supports(Kernel kernel) { return kernel != Kernel::Avx2 || CpuHasAvx2(); }

PatternSearcher::PatternSearcher(const std::vector<PatternByte>& pattern, Kernel requested) {
    elements.reserve(pattern.size());
    std::vector<size_t> fixed;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const uint8_t care = static_cast<uint8_t>(~(pattern[i] >> 8));
        elements.push_back({care, static_cast<uint8_t>(pattern[i] & care)});
        if (care == 0xFF) fixed.push_back(i);
    }

    // Rarest first; the earlier offset breaks ties so the choice is stable.
    std::stable_sort(fixed.begin(), fixed.end(), [&](size_t x, size_t y) {
        return kCodeByteFrequency[elements[x].value] < kCodeByteFrequency[elements[y].value];
    });
    if (!fixed.empty()) {
        anchored = true;
        // A single fixed byte is its own second anchor.
        const size_t first = fixed[0], second = fixed.size() > 1 ? fixed[1] : fixed[0];
        anchors = {first, second, elements[first].value, elements[second].value};
        maxAnchorOffset = std::max(first, second);
    }

    if (requested == Kernel::Best) requested = CpuHasAvx2() ? Kernel::Avx2 : Kernel::Sse2;
    if (requested == Kernel::Avx2 && CpuHasAvx2()) {
        kernel = Kernel::Avx2;
        findCandidates = FindCandidatesAvx2;
    }
}

void PatternSearcher::Scan(const uint8_t* begin, size_t size, std::vector<uintptr_t>& matches) const {
    const size_t n = elements.size();
    if (n == 0 || size < n) return;
    const size_t lastStart = size - n;

    if (!anchored) {
        for (size_t q = 0; q <= lastStart; ++q)
            if (MatchesAt(begin + q)) matches.push_back(reinterpret_cast<uintptr_t>(begin + q));
        return;
    }

    size_t pos = 0;
    // Whole groups while every byte the vector pass reads lies in the buffer.
    if (size >= kGroup + maxAnchorOffset) {
        const size_t lastGroup = size - kGroup - maxAnchorOffset;
        while (pos <= lastGroup) {
            uint64_t mask = 0;
            pos = findCandidates(begin, pos, lastGroup, anchors, mask);
            if (pos > lastGroup) break;
            for (; mask != 0; mask &= mask - 1) {
                const size_t q = pos + static_cast<size_t>(__builtin_ctzll(mask));
                // Bytes after the anchors may run past the end of the buffer.
                if (q <= lastStart && MatchesAt(begin + q)) matches.push_back(reinterpret_cast<uintptr_t>(begin + q));
            }
            pos += kGroup;
        }
    }

    for (size_t q = pos; q <= lastStart; ++q) {
        const uint8_t* at = begin + q;
        if (at[anchors.firstOffset] == anchors.firstByte && at[anchors.secondOffset] == anchors.secondByte &&
            MatchesAt(at))
            matches.push_back(reinterpret_cast<uintptr_t>(at));
    }
}

}  // namespace qm
