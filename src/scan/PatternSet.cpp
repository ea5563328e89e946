#include "scan/PatternSet.h"

#include <algorithm>

#include "scan/ByteFrequency.h"

namespace qm {

namespace {

constexpr size_t kGroup = 64;
// Well inside the second-level cache of any processor with AVX2.
constexpr size_t kBlock = size_t{256} << 10;

}  // namespace

PatternSet::PatternSet(const std::vector<std::vector<PatternByte>>& patterns, Kernel requested) {
    members.reserve(patterns.size());
    for (const auto& pattern : patterns) {
        Member m{PatternSearcher(pattern, requested)};
        // The adjacent fixed pair rarest in code, as far as the frequencies
        // of its two bytes tell; the earlier one of equals.
        uint64_t rarest = UINT64_MAX;
        for (size_t k = 0; k + 1 < pattern.size(); ++k) {
            if (pattern[k] >= 0x100 || pattern[k + 1] >= 0x100) continue;
            const uint64_t weight = uint64_t{kCodeByteFrequency[pattern[k]]} * kCodeByteFrequency[pattern[k + 1]];
            if (weight >= rarest) continue;
            rarest = weight;
            m.fingerprinted = true;
            m.offset = k;
            m.first = static_cast<uint8_t>(pattern[k]);
            m.second = static_cast<uint8_t>(pattern[k + 1]);
        }
        members.push_back(std::move(m));
    }
    const Kernel widest = members.empty() ? PatternSearcher(std::vector<PatternByte>{}, requested).KernelInUse()
                                          : members[0].searcher.KernelInUse();
    if (widest == Kernel::Avx512) findFingerprints = FindFingerprintsAvx512;
    else if (widest == Kernel::Avx2) findFingerprints = FindFingerprintsAvx2;
    if (findFingerprints != nullptr) kernel = widest;
}

void PatternSet::Scan(const uint8_t* begin, size_t size, uint32_t wanted,
                      std::vector<std::vector<uintptr_t>>& matches) const {
    size_t longest = 0;
    bool someAlone = false;
    for (size_t i = 0; i < members.size() && i < 32; ++i) {
        if ((wanted >> i & 1) == 0) continue;
        longest = std::max(longest, members[i].searcher.Length());
        someAlone = someAlone || findFingerprints == nullptr || !members[i].fingerprinted || i >= kFingerprintBuckets;
    }
    if (!someAlone || size <= kBlock) {
        ScanBlock(begin, size, wanted, matches);
        return;
    }
    // A block at a time, so that the passes of the patterns searched alone
    // read it from the cache: the block, and as far past it as a match that
    // starts in it reaches. A match that starts in the next is left to that.
    for (size_t at = 0; at < size; at += kBlock) {
        const size_t end = std::min(size, at + kBlock);
        const size_t readEnd = std::min(size, end + longest - 1);
        ScanBlock(begin + at, readEnd - at, wanted, matches);
        for (size_t i = 0; i < members.size() && i < 32; ++i)
            if ((wanted >> i & 1) != 0)
                while (!matches[i].empty() && matches[i].back() >= reinterpret_cast<uintptr_t>(begin + end))
                    matches[i].pop_back();
    }
}

void PatternSet::ScanBlock(const uint8_t* begin, size_t size, uint32_t wanted,
                           std::vector<std::vector<uintptr_t>>& matches) const {
    // The buckets: the first wanted patterns that have a fingerprint.
    size_t bucketOf[kFingerprintBuckets];
    size_t buckets = 0;
    FingerprintPlan plan{};
    std::vector<size_t> alone;
    for (size_t i = 0; i < members.size() && i < 32; ++i) {
        if ((wanted >> i & 1) == 0) continue;
        const Member& m = members[i];
        if (m.searcher.Length() > size) continue;
        if (findFingerprints == nullptr || !m.fingerprinted || buckets == kFingerprintBuckets) {
            alone.push_back(i);
            continue;
        }
        const uint8_t bit = static_cast<uint8_t>(1u << buckets);
        for (size_t lane = 0; lane < 64; lane += 16) {
            plan.firstLow[lane + (m.first & 0xF)] |= bit;
            plan.firstHigh[lane + (m.first >> 4)] |= bit;
            plan.secondLow[lane + (m.second & 0xF)] |= bit;
            plan.secondHigh[lane + (m.second >> 4)] |= bit;
        }
        bucketOf[buckets++] = i;
    }

    if (buckets != 0) {
        // The vector pass looks at the fingerprint positions [t0, tEnd), each
        // group's 65 bytes in the buffer, starting where they begin a cache
        // line; a pattern's starts whose fingerprint lies outside them are
        // compared one by one.
        size_t t0 = 0, tEnd = 0;
        if (size >= kGroup + 1) {
            t0 = std::min((kGroup - reinterpret_cast<uintptr_t>(begin) % kGroup) % kGroup, size - kGroup - 1);
            const size_t last = t0 + (size - kGroup - 1 - t0) / kGroup * kGroup;
            tEnd = last + kGroup;
            auto one = [&](size_t b, size_t from, size_t to) {
                const Member& m = members[bucketOf[b]];
                const size_t lastStart = size - m.searcher.Length();
                for (size_t q = from; q < to && q <= lastStart; ++q) {
                    const uint8_t* at = begin + q;
                    if (at[m.offset] == m.first && at[m.offset + 1] == m.second && m.searcher.MatchesAt(at))
                        matches[bucketOf[b]].push_back(reinterpret_cast<uintptr_t>(at));
                }
            };
            for (size_t b = 0; b < buckets; ++b) {
                const size_t f = members[bucketOf[b]].offset;
                if (t0 > f) one(b, 0, t0 - f);
            }
            size_t pos = t0;
            while (pos <= last) {
                uint64_t masks[kFingerprintBuckets];
                pos = findFingerprints(begin, pos, last, plan, masks);
                if (pos > last) break;
                for (size_t b = 0; b < buckets; ++b) {
                    const Member& m = members[bucketOf[b]];
                    for (uint64_t mask = masks[b]; mask != 0; mask &= mask - 1) {
                        const size_t t = pos + static_cast<size_t>(__builtin_ctzll(mask));
                        if (t < m.offset) continue;
                        const size_t q = t - m.offset;
                        if (q + m.searcher.Length() <= size && m.searcher.MatchesAt(begin + q))
                            matches[bucketOf[b]].push_back(reinterpret_cast<uintptr_t>(begin + q));
                    }
                }
                pos += kGroup;
            }
            for (size_t b = 0; b < buckets; ++b) {
                const size_t f = members[bucketOf[b]].offset;
                one(b, tEnd > f ? tEnd - f : 0, size);
            }
        } else {
            for (size_t b = 0; b < buckets; ++b) alone.push_back(bucketOf[b]);
            std::sort(alone.begin(), alone.end());
        }
    }
    for (size_t i : alone) members[i].searcher.Scan(begin, size, matches[i]);
}

}  // namespace qm
