#include "scan/PatternSearcher.h"

#include <algorithm>

#include "scan/ByteFrequency.h"

namespace qm {

namespace {

constexpr size_t kGroup = 64;  // start positions per candidate mask

PatternSearcher::Kernel Widest(PatternSearcher::Kernel requested) {
    using Kernel = PatternSearcher::Kernel;
    if (requested == Kernel::Best) requested = Kernel::Avx512;
    if (requested == Kernel::Avx512 && !CpuHasAvx512()) requested = Kernel::Avx2;
    if (requested == Kernel::Avx2 && !CpuHasAvx2()) requested = Kernel::Sse2;
    return requested;
}

}  // namespace

bool PatternSearcher::Supports(Kernel kernel) { return Widest(kernel) == kernel || kernel == Kernel::Best; }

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
        plan.firstOffset = first;
        plan.secondOffset = second;
        plan.firstByte = elements[first].value;
        plan.secondByte = elements[second].value;
        maxAnchorOffset = std::max(first, second);
        for (size_t k : fixed)
            if (k < kHeadBytes) headFixed.push_back(static_cast<uint8_t>(k));
        plan.headLength = std::min(elements.size(), kHeadBytes);
        for (size_t i = 0; i < plan.headLength; ++i) {
            plan.headCare[i] = elements[i].care;
            plan.headValue[i] = elements[i].value;
        }
        TakeExtras(plan);
    }

    kernel = Widest(requested);
    if (kernel == Kernel::Avx512) findHeadMatches = FindHeadMatchesAvx512;
    else if (kernel == Kernel::Avx2) findHeadMatches = FindHeadMatchesAvx2;
    if (requested == Kernel::Best && kernel == Kernel::Avx512) large = FindHeadMatchesAvx2;
}

void PatternSearcher::TakeExtras(ScanPlan& p) const {
    p.extraCount = 0;
    for (uint8_t k : headFixed) {
        const uint8_t value = elements[k].value;
        if (k == p.firstOffset || k == p.secondOffset || value == p.firstByte || value == p.secondByte) continue;
        p.extraOffset[p.extraCount] = k;
        p.extraByte[p.extraCount] = value;
        ++p.extraCount;
    }
}

void PatternSearcher::MoveSecondAnchor(ScanPlan& p, const AnchorMisses& misses) const {
    // headFixed is rarest first, so the first of the most counted is the
    // rarest of them.
    size_t best = p.secondOffset;
    unsigned most = 0;
    for (uint8_t k : headFixed)
        if (k != p.firstOffset && misses.byOffset[k] > most) {
            most = misses.byOffset[k];
            best = k;
        }
    if (best == p.secondOffset) return;
    p.secondOffset = best;
    p.secondByte = elements[best].value;
    TakeExtras(p);
}

void PatternSearcher::Scan(const uint8_t* begin, size_t size, std::vector<uintptr_t>& matches) const {
    const size_t n = elements.size();
    if (n == 0 || size < n) return;
    const size_t lastStart = size - n;

    if (!anchored) {
        for (size_t q = 0; q <= lastStart; ++q)
            if (MatchesFrom(begin + q, 0)) matches.push_back(reinterpret_cast<uintptr_t>(begin + q));
        return;
    }

    // Never past the last start: a pattern longer than a group can have its
    // alignment lead-in reach beyond it in a buffer it barely fits.
    auto check = [&](size_t from, size_t to) {
        to = std::min(to, lastStart + 1);
        for (size_t q = from; q < to; ++q) {
            const uint8_t* at = begin + q;
            if (at[plan.firstOffset] == plan.firstByte && at[plan.secondOffset] == plan.secondByte &&
                MatchesFrom(at, 0))
                matches.push_back(reinterpret_cast<uintptr_t>(at));
        }
    };

    // Each Scan starts from the prepared anchors and moves its own copy.
    ScanPlan live = plan;
    AnchorMisses misses{};
    const FindHeadMatchesFn find = size >= kLargeScan && large != nullptr ? large : findHeadMatches;

    // Whole groups while every byte the vector pass reads lies in the buffer:
    // the anchors of the group's 64 positions, and a whole head at each. They
    // start where the first anchor's bytes begin a cache line; the few
    // positions before are compared here.
    size_t pos = 0;
    const size_t reach = kGroup + std::max(kHeadBytes - 1, maxAnchorOffset);
    if (size >= reach) {
        const size_t lastGroup = size - reach;
        const uintptr_t anchor = reinterpret_cast<uintptr_t>(begin) + live.firstOffset;
        pos = std::min((kGroup - anchor % kGroup) % kGroup, lastGroup + 1);
        check(0, pos);
        while (pos <= lastGroup) {
            uint64_t mask = 0;
            pos = find(begin, pos, lastGroup, live, misses, mask);
            if (pos > lastGroup) break;
            for (; mask != 0; mask &= mask - 1) {
                const size_t q = pos + static_cast<size_t>(__builtin_ctzll(mask));
                // Bytes after the head may run past the end of the buffer.
                if (q <= lastStart && MatchesFrom(begin + q, live.headLength))
                    matches.push_back(reinterpret_cast<uintptr_t>(begin + q));
            }
            // The first anchor stays, so the groups stay aligned on it.
            if (misses.MoveWanted()) {
                MoveSecondAnchor(live, misses);
                misses = AnchorMisses{};
                misses.since = pos;
            }
            pos += kGroup;
        }
    }
    check(pos, lastStart + 1);
}

}  // namespace qm
