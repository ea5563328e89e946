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

}  // namespace qm
