// The AVX-512 pass (F and BW). This file is compiled for them (see
// cmake/Portable.cmake) and holds nothing else, so nothing of it runs on a
// processor without them.
#include <immintrin.h>

#include "scan/ScanGroup.h"

namespace qm {

namespace {

struct Avx512 {
    static QM_INLINE uint64_t EqualMask(const uint8_t* p, uint8_t byte) {
        return _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p), _mm512_set1_epi8(static_cast<char>(byte)));
    }

    static QM_INLINE uint64_t Mismatches(const uint8_t* at, const ScanPlan& plan) {
        const __m512i x = _mm512_loadu_si512(at);
        const __m512i care = _mm512_loadu_si512(plan.headCare);
        const __m512i value = _mm512_loadu_si512(plan.headValue);
        return _mm512_test_epi8_mask(_mm512_xor_si512(x, value), care);
    }
};

}  // namespace

// Four groups per round: one test of their masks passes over most code, and a
// round's loads and prefetches go out together.
size_t FindHeadMatchesAvx512(const uint8_t* data, size_t pos, size_t last, const ScanPlan& plan,
                             AnchorMisses& misses, uint64_t& mask) {
    const __m512i first = _mm512_set1_epi8(static_cast<char>(plan.firstByte));
    const __m512i second = _mm512_set1_epi8(static_cast<char>(plan.secondByte));
    const uint8_t* a = data + plan.firstOffset;
    const uint8_t* b = data + plan.secondOffset;
    auto candidates = [&](size_t at) QM_INLINE_LAMBDA {
        const __mmask64 x = _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(a + at), first);
        return static_cast<uint64_t>(_mm512_mask_cmpeq_epi8_mask(x, _mm512_loadu_si512(b + at), second));
    };
    auto inGroup = [&](size_t at, uint64_t m) QM_INLINE_LAMBDA {
        return m == 0 ? 0 : HeadMatchesInGroup<Avx512>(data, at, plan, m, misses);
    };
    // Written out rather than as loops over an array of masks, which the
    // compiler keeps in memory.
    for (; pos + 192 <= last; pos += 256) {
        if (pos + kPrefetchAhead <= last - 192) {
            _mm_prefetch(Ahead(a, pos), _MM_HINT_NTA);
            _mm_prefetch(Ahead(a, pos + 64), _MM_HINT_NTA);
            _mm_prefetch(Ahead(a, pos + 128), _MM_HINT_NTA);
            _mm_prefetch(Ahead(a, pos + 192), _MM_HINT_NTA);
        }
        const uint64_t m0 = candidates(pos), m1 = candidates(pos + 64);
        const uint64_t m2 = candidates(pos + 128), m3 = candidates(pos + 192);
        if ((m0 | m1 | m2 | m3) == 0) continue;
        uint64_t hits = 0;
        size_t at = pos;
        if ((hits = inGroup(at, m0)) == 0 && (hits = inGroup(at += 64, m1)) == 0 &&
            (hits = inGroup(at += 64, m2)) == 0 && (hits = inGroup(at += 64, m3)) == 0 && !misses.MoveWanted())
            continue;
        mask = hits;
        return at;
    }
    // The last few groups one at a time.
    for (; pos <= last; pos += 64)
        if (const uint64_t hits = inGroup(pos, candidates(pos)); hits != 0 || misses.MoveWanted()) {
            mask = hits;
            return pos;
        }
    return pos;
}

// Four groups per round, as in the pass above; each group's fingerprint test
// is one ternary AND and one test over four nibble lookups.
size_t FindFingerprintsAvx512(const uint8_t* data, size_t pos, size_t last, const FingerprintPlan& plan,
                              uint64_t (&masks)[kFingerprintBuckets]) {
    const __m512i firstLow = _mm512_loadu_si512(plan.firstLow), firstHigh = _mm512_loadu_si512(plan.firstHigh);
    const __m512i secondLow = _mm512_loadu_si512(plan.secondLow), secondHigh = _mm512_loadu_si512(plan.secondHigh);
    const __m512i nibble = _mm512_set1_epi8(0x0F);
    // Bucket bits that the byte at p + i and the next both allow, in three of
    // the four lookups (abc) and the fourth (d).
    struct Lookups {
        __m512i abc, d;
    };
    auto lookupsOf = [&](__m512i x, __m512i y) QM_INLINE_LAMBDA {
        const __m512i a = _mm512_shuffle_epi8(firstLow, _mm512_and_si512(x, nibble));
        const __m512i b = _mm512_shuffle_epi8(firstHigh, _mm512_and_si512(_mm512_srli_epi16(x, 4), nibble));
        const __m512i c = _mm512_shuffle_epi8(secondLow, _mm512_and_si512(y, nibble));
        const __m512i d = _mm512_shuffle_epi8(secondHigh, _mm512_and_si512(_mm512_srli_epi16(y, 4), nibble));
        return Lookups{_mm512_ternarylogic_epi32(a, b, c, 0x80), d};
    };
    auto lookups = [&](const uint8_t* p) QM_INLINE_LAMBDA {
        return lookupsOf(_mm512_loadu_si512(p), _mm512_loadu_si512(p + 1));
    };
    // Bytes 1 to 64 of x followed by next, without a load that splits a line.
    auto shifted = [](__m512i x, __m512i next) QM_INLINE_LAMBDA {
        return _mm512_alignr_epi8(_mm512_maskz_alignr_epi32(0xFFFF, next, x, 4), x, 1);
    };
    auto found = [&](size_t at) QM_INLINE_LAMBDA {
        const Lookups l = lookups(data + at);
        if (_mm512_test_epi8_mask(l.abc, l.d) == 0) return false;
        const __m512i buckets = _mm512_and_si512(l.abc, l.d);
        for (size_t k = 0; k < kFingerprintBuckets; ++k)
            masks[k] = _mm512_test_epi8_mask(buckets, _mm512_set1_epi8(static_cast<char>(1u << k)));
        return true;
    };
    // The round also reads the first line of the next, so it ends a group
    // earlier than the reads allow.
    for (; pos + 256 <= last; pos += 256) {
        if (pos + kPrefetchAhead <= last - 256) {
            _mm_prefetch(Ahead(data, pos), _MM_HINT_NTA);
            _mm_prefetch(Ahead(data, pos + 64), _MM_HINT_NTA);
            _mm_prefetch(Ahead(data, pos + 128), _MM_HINT_NTA);
            _mm_prefetch(Ahead(data, pos + 192), _MM_HINT_NTA);
        }
        const __m512i x0 = _mm512_loadu_si512(data + pos), x1 = _mm512_loadu_si512(data + pos + 64);
        const __m512i x2 = _mm512_loadu_si512(data + pos + 128), x3 = _mm512_loadu_si512(data + pos + 192);
        const __m512i x4 = _mm512_loadu_si512(data + pos + 256);
        const Lookups l0 = lookupsOf(x0, shifted(x0, x1)), l1 = lookupsOf(x1, shifted(x1, x2));
        const uint64_t m0 = _mm512_test_epi8_mask(l0.abc, l0.d), m1 = _mm512_test_epi8_mask(l1.abc, l1.d);
        const Lookups l2 = lookupsOf(x2, shifted(x2, x3)), l3 = lookupsOf(x3, shifted(x3, x4));
        const uint64_t m2 = _mm512_test_epi8_mask(l2.abc, l2.d), m3 = _mm512_test_epi8_mask(l3.abc, l3.d);
        if ((m0 | m1 | m2 | m3) == 0) continue;
        // Found again one group at a time: the round's vectors are not kept.
        for (size_t at = pos; at < pos + 256; at += 64)
            if (found(at)) return at;
    }
    for (; pos <= last; pos += 64)
        if (found(pos)) return pos;
    return pos;
}

}  // namespace qm
