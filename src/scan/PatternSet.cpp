#include "scan/PatternSet.h"

#include <algorithm>

#include "scan/ByteFrequency.h"

namespace qm {

namespace {

constexpr size_t kGroup = 64;
// The second-level cache of many processors, and well inside the third of any.
constexpr size_t kBlock = size_t{1} << 20;

}  // namespace

PatternSet::PatternSet(const std::vector<std::vector<PatternByte>>& patterns, Kernel requested) {
    members.reserve(patterns.size());
    for (const auto& pattern : patterns) {
        Member m{PatternSearcher(pattern, requested), pattern};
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
    for (size_t i = 0; i < members.size() && i < 32; ++i)
        if ((wanted >> i & 1) != 0) longest = std::max(longest, members[i].searcher.Length());
    // A block at a time, so that the passes of the patterns searched alone
    // read it from the cache: the block, and as far past it as a match that
    // starts in it reaches. A match that starts in the next is left to that.
    // A pattern whose fingerprint the haystack floods is searched alone from
    // there on.
    uint32_t alone = 0;
    for (size_t at = 0; at < size; at += kBlock) {
        const size_t end = std::min(size, at + kBlock);
        const size_t readEnd = std::min(size, end + longest - 1);
        ScanBlock(begin + at, readEnd - at, wanted, alone, matches);
        if (readEnd == end) continue;
        for (size_t i = 0; i < members.size() && i < 32; ++i)
            if ((wanted >> i & 1) != 0)
                while (!matches[i].empty() && matches[i].back() >= reinterpret_cast<uintptr_t>(begin + end))
                    matches[i].pop_back();
    }
}

void PatternSet::ScanBlock(const uint8_t* begin, size_t size, uint32_t wanted, uint32_t& alone,
                           std::vector<std::vector<uintptr_t>>& matches) const {
    // The buckets: the first wanted patterns that have a fingerprint and are
    // not searched alone.
    size_t bucketOf[kFingerprintBuckets];
    size_t buckets = 0;
    FingerprintPlan plan{};
    auto drop = [&](size_t b) {
        const uint8_t keep = static_cast<uint8_t>(~(1u << b));
        for (size_t k = 0; k < 64; ++k) {
            plan.firstLow[k] &= keep;
            plan.firstHigh[k] &= keep;
            plan.secondLow[k] &= keep;
            plan.secondHigh[k] &= keep;
        }
    };
    // Where each member's search alone starts in this block.
    size_t aloneFrom[32] = {};
    // Each bucket's fingerprint, which may move within the block.
    size_t fpOffset[kFingerprintBuckets];
    uint8_t fpFirst[kFingerprintBuckets], fpSecond[kFingerprintBuckets];
    auto add = [&](size_t b) {
        const uint8_t bit = static_cast<uint8_t>(1u << b);
        for (size_t lane = 0; lane < 64; lane += 16) {
            plan.firstLow[lane + (fpFirst[b] & 0xF)] |= bit;
            plan.firstHigh[lane + (fpFirst[b] >> 4)] |= bit;
            plan.secondLow[lane + (fpSecond[b] & 0xF)] |= bit;
            plan.secondHigh[lane + (fpSecond[b] >> 4)] |= bit;
        }
    };
    for (size_t i = 0; i < members.size() && i < 32; ++i) {
        if ((wanted >> i & 1) == 0 || (alone >> i & 1) != 0) continue;
        const Member& m = members[i];
        if (findFingerprints == nullptr || !m.fingerprinted || buckets == kFingerprintBuckets || size < kGroup + 1) {
            alone |= uint32_t{1} << i;
            continue;
        }
        fpOffset[buckets] = m.offset;
        fpFirst[buckets] = m.first;
        fpSecond[buckets] = m.second;
        add(buckets);
        bucketOf[buckets++] = i;
    }
    // Buckets still looked for by the vector pass.
    uint32_t live = (uint32_t{1} << buckets) - 1;

    if (buckets != 0) {
        // The vector pass looks at the fingerprint positions [t0, tEnd), each
        // group's 65 bytes in the buffer, starting where they begin a cache
        // line; a pattern's starts whose fingerprint lies outside them are
        // compared one by one.
        const size_t t0 = std::min((kGroup - reinterpret_cast<uintptr_t>(begin) % kGroup) % kGroup, size - kGroup - 1);
        const size_t last = t0 + (size - kGroup - 1 - t0) / kGroup * kGroup;
        size_t tEnd = last + kGroup;
        auto one = [&](size_t b, size_t from, size_t to) {
            const Member& m = members[bucketOf[b]];
            if (m.searcher.Length() > size) return;
            const size_t lastStart = size - m.searcher.Length();
            const size_t f = fpOffset[b];
            for (size_t q = from; q < to && q <= lastStart; ++q) {
                const uint8_t* at = begin + q;
                if (at[f] == fpFirst[b] && at[f + 1] == fpSecond[b] && m.searcher.MatchesAt(at))
                    matches[bucketOf[b]].push_back(reinterpret_cast<uintptr_t>(at));
            }
        };
        for (size_t b = 0; b < buckets; ++b) {
            const size_t f = fpOffset[b];
            if (t0 > f) one(b, 0, t0 - f);
        }
        // Starts below floor[b] are done: a moved fingerprint finds some of
        // them again.
        size_t floor[kFingerprintBuckets] = {};
        // The byte of the pattern (of its first kHeadBytes) at which each of
        // a bucket's failed candidates first differed.
        uint8_t failedAt[kFingerprintBuckets][kHeadBytes] = {};
        // Moves the fingerprint of bucket b, whose candidates failed, to the
        // adjacent fixed pair around the byte that failed most, the rarer in
        // code of the two; from the group at next on. False when there is no
        // such pair.
        auto move = [&](size_t b, size_t next) {
            const std::vector<PatternByte>& pattern = members[bucketOf[b]].pattern;
            size_t worst = 0;
            for (size_t k = 1; k < kHeadBytes && k < pattern.size(); ++k)
                if (failedAt[b][k] > failedAt[b][worst]) worst = k;
            auto fixedPair = [&](size_t k) {
                return k + 1 < pattern.size() && pattern[k] < 0x100 && pattern[k + 1] < 0x100 && k != fpOffset[b];
            };
            size_t to = SIZE_MAX;
            uint64_t rarest = UINT64_MAX;
            for (size_t k : {worst - 1, worst})
                if (k < pattern.size() && fixedPair(k)) {
                    const uint64_t weight =
                        uint64_t{kCodeByteFrequency[pattern[k]]} * kCodeByteFrequency[pattern[k + 1]];
                    if (weight < rarest) {
                        rarest = weight;
                        to = k;
                    }
                }
            if (to == SIZE_MAX) return false;
            // Done: the starts whose old fingerprint lay before next. Those
            // between there and where the new one's first lies are compared
            // here.
            const size_t from = fpOffset[b];
            const size_t done = next > from ? next - from : 0;
            floor[b] = std::max(floor[b], done);
            drop(b);
            fpOffset[b] = to;
            fpFirst[b] = static_cast<uint8_t>(pattern[to]);
            fpSecond[b] = static_cast<uint8_t>(pattern[to + 1]);
            add(b);
            const size_t newFirst = next > to ? next - to : 0;
            if (newFirst > floor[b]) {
                // Compared with the pattern alone: the new fingerprint does not
                // describe these.
                const Member& m = members[bucketOf[b]];
                for (size_t q = floor[b]; q < newFirst && q + m.searcher.Length() <= size; ++q)
                    if (m.searcher.MatchesAt(begin + q))
                        matches[bucketOf[b]].push_back(reinterpret_cast<uintptr_t>(begin + q));
                floor[b] = newFirst;
            }
            __builtin_memset(failedAt[b], 0, sizeof failedAt[b]);
            return true;
        };
        // Failed candidates of each bucket since since[b]: once as many fail
        // close together as would move a searcher's anchor, the bucket's
        // pattern is searched alone from the next group on, where its own
        // searcher's anchors adapt.
        uint32_t failed[kFingerprintBuckets] = {};
        bool moved[kFingerprintBuckets] = {};
        size_t since[kFingerprintBuckets] = {};
        size_t pos = t0;
        while (pos <= last) {
            uint64_t masks[kFingerprintBuckets];
            pos = findFingerprints(begin, pos, last, plan, masks);
            if (pos > last) break;
            for (size_t b = 0; b < buckets; ++b) {
                if ((live >> b & 1) == 0) continue;
                const Member& m = members[bucketOf[b]];
                for (uint64_t mask = masks[b]; mask != 0; mask &= mask - 1) {
                    const size_t t = pos + static_cast<size_t>(__builtin_ctzll(mask));
                    if (t < fpOffset[b]) continue;
                    const size_t q = t - fpOffset[b];
                    if (q < floor[b] || q + m.searcher.Length() > size) continue;
                    if (m.searcher.MatchesAt(begin + q)) {
                        matches[bucketOf[b]].push_back(reinterpret_cast<uintptr_t>(begin + q));
                        continue;
                    }
                    if (pos - since[b] >= kMissWindow) {
                        since[b] = pos;
                        failed[b] = 0;
                        __builtin_memset(failedAt[b], 0, sizeof failedAt[b]);
                    }
                    ++failed[b];
                    size_t k = 0;
                    while (k < m.pattern.size() && MatchesByte(begin[q + k], m.pattern[k])) ++k;
                    if (k < kHeadBytes && failedAt[b][k] < 255) ++failedAt[b][k];
                }
                if (failed[b] >= kMissesBeforeMove) {
                    const size_t next = pos + kGroup;
                    failed[b] = 0;
                    since[b] = next;
                    // Once: a pattern whose new fingerprint fails as well
                    // (one that repeats within the pattern, say) is better
                    // served by its own searcher.
                    if (!moved[b] && move(b, next)) {
                        moved[b] = true;
                        continue;
                    }
                    aloneFrom[bucketOf[b]] = std::max(floor[b], next > fpOffset[b] ? next - fpOffset[b] : 0);
                    alone |= uint32_t{1} << bucketOf[b];
                    live &= ~(uint32_t{1} << b);
                    drop(b);
                }
            }
            pos += kGroup;
            if (live == 0) {
                tEnd = pos;
                break;
            }
        }
        for (size_t b = 0; b < buckets; ++b) {
            if ((live >> b & 1) == 0) continue;
            const size_t f = fpOffset[b];
            one(b, std::max(floor[b], tEnd > f ? tEnd - f : 0), size);
        }
    }
    for (size_t i = 0; i < members.size() && i < 32; ++i) {
        if ((wanted >> i & 1) == 0 || (alone >> i & 1) == 0 || aloneFrom[i] >= size) continue;
        members[i].searcher.Scan(begin + aloneFrom[i], size - aloneFrom[i], matches[i]);
    }
}

}  // namespace qm
