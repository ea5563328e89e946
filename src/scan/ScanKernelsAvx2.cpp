// The AVX2 pass. This file is compiled for AVX2 (see cmake/Portable.cmake)
// and holds nothing else, so nothing of it runs on a processor without it.
#include <immintrin.h>

#include "scan/ScanGroup.h"

namespace qm {

namespace {

// Two searches over 64-position groups, each returning the start of the first group that needs the
// caller, or a value above last. The head search ANDs two anchor compares into a candidate mask,
// and HeadMatchesInGroup, built on the two compares of the struct below, reduces it to real head
// matches. Failed candidates collect in the caller's misses, which can also end that search. The
// fingerprint search instead looks nibbles up in tables and hands back one mask per bucket.
struct Avx2 {
    static QM_INLINE uint64_t EqualMask(const uint8_t* p, uint8_t byte) {
        const __m256i b = _mm256_set1_epi8(static_cast<char>(byte));
        const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        // movemask returns an int that is negative when position 31 matches; the cast to uint32_t
        // stops its sign from filling bits 32 to 63.
        return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x0, b))) |
               static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x1, b)))) << 32;
    }

    // Works in steps of 32, so a headLength of 33 compares all 64 bytes. Bytes past the pattern
    // never differ, since care and value are both zero there. headValue must already be masked by
    // headCare, or its byte could not match.
    static QM_INLINE uint64_t Mismatches(const uint8_t* at, const ScanPlan& plan) {
        uint64_t differ = 0;
        for (size_t k = 0; k < plan.headLength; k += 32) {
            const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + k));
            const __m256i care = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plan.headCare + k));
            const __m256i value = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plan.headValue + k));
            const uint32_t same =
                static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(x, care), value)));
            differ |= static_cast<uint64_t>(~same) << k;
        }
        return differ;
    }
};

}  // namespace

// Two groups per round: one test of both masks passes over most code.
size_t FindHeadMatchesAvx2(const uint8_t* data, size_t pos, size_t last, const ScanPlan& plan, AnchorMisses& misses,
                           uint64_t& mask) {
    const __m256i first = _mm256_set1_epi8(static_cast<char>(plan.firstByte));
    const __m256i second = _mm256_set1_epi8(static_cast<char>(plan.secondByte));
    const uint8_t* a = data + plan.firstOffset;
    const uint8_t* b = data + plan.secondOffset;
    auto candidates = [&](size_t at, int k) QM_INLINE_LAMBDA {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + at + 32 * k));
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + at + 32 * k));
        return _mm256_and_si256(_mm256_cmpeq_epi8(x, first), _mm256_cmpeq_epi8(y, second));
    };
    // An empty mask skips the head compare and leaves misses untouched.
    auto group = [&](size_t at, __m256i m0, __m256i m1) QM_INLINE_LAMBDA {
        const uint64_t c = static_cast<uint32_t>(_mm256_movemask_epi8(m0)) |
                           static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(m1))) << 32;
        return c == 0 ? 0 : HeadMatchesInGroup<Avx2>(data, at, plan, c, misses);
    };
    // Both groups must start at or before last: with pos 0, a last of 64 enters the loop, while 63
    // leaves the single group to the code below. The condition also keeps last - 64 from wrapping.
    for (; pos + 64 <= last; pos += 128) {
        if (pos + kPrefetchAhead <= last - 64) {
            _mm_prefetch(Ahead(a, pos), _MM_HINT_NTA);
            _mm_prefetch(Ahead(a, pos + 64), _MM_HINT_NTA);
        }
        const __m256i m0 = candidates(pos, 0), m1 = candidates(pos, 1);
        const __m256i m2 = candidates(pos, 2), m3 = candidates(pos, 3);
        const __m256i any = _mm256_or_si256(_mm256_or_si256(m0, m1), _mm256_or_si256(m2, m3));
        if (_mm256_testz_si256(any, any)) continue;
        // Too many misses end the pass even without a hit, so mask may be written as 0. The lower
        // group goes first, which keeps results in ascending order.
        if (const uint64_t hits = group(pos, m0, m1); hits != 0 || misses.MoveWanted()) {
            mask = hits;
            return pos;
        }
        if (const uint64_t hits = group(pos + 64, m2, m3); hits != 0 || misses.MoveWanted()) {
            mask = hits;
            return pos + 64;
        }
    }
    if (pos <= last) {
        const uint64_t hits = group(pos, candidates(pos, 0), candidates(pos, 1));
        if (hits != 0 || misses.MoveWanted()) {
            mask = hits;
            return pos;
        }
        // The loop ended with pos + 64 above last, so this step takes the result past last,
        // meaning nothing was found.
        pos += 64;
    }
    return pos;
}

// One group per round, in two halves of 32 positions.
size_t FindFingerprintsAvx2(const uint8_t* data, size_t pos, size_t last, const FingerprintPlan& plan,
                            uint64_t (&masks)[kFingerprintBuckets]) {
    // Loads two of the four copies, because the byte shuffle looks up within each 128-bit half
    // separately.
    auto table = [](const uint8_t* t) QM_INLINE_LAMBDA {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t));
    };
    const __m256i firstLow = table(plan.firstLow), firstHigh = table(plan.firstHigh);
    const __m256i secondLow = table(plan.secondLow), secondHigh = table(plan.secondHigh);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    auto buckets = [&](const uint8_t* p) QM_INLINE_LAMBDA {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
        const __m256i a = _mm256_shuffle_epi8(firstLow, _mm256_and_si256(x, nibble));
        // The shift works on 16-bit units and drags in bits of the neighbouring byte, which the
        // mask removes: bytes 48 8B become B4 08, then 04 08.
        const __m256i b = _mm256_shuffle_epi8(firstHigh, _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble));
        const __m256i c = _mm256_shuffle_epi8(secondLow, _mm256_and_si256(y, nibble));
        const __m256i d = _mm256_shuffle_epi8(secondHigh, _mm256_and_si256(_mm256_srli_epi16(y, 4), nibble));
        // A bucket's bit survives only if all four nibble lookups have it.
        return _mm256_and_si256(_mm256_and_si256(a, b), _mm256_and_si256(c, d));
    };
    for (; pos <= last; pos += 64) {
        if (pos + kPrefetchAhead <= last) _mm_prefetch(Ahead(data, pos), _MM_HINT_NTA);
        const __m256i lo = buckets(data + pos), hi = buckets(data + pos + 32);
        const __m256i any = _mm256_or_si256(lo, hi);
        if (_mm256_testz_si256(any, any)) continue;
        const __m256i zero = _mm256_setzero_si256();
        for (size_t k = 0; k < kFingerprintBuckets; ++k) {
            // The compare finds bytes lacking this bucket's bit, hence the inversion below. A byte
            // of 0x05 at position 3 sets bit 3 in masks[0] and masks[2] and leaves it clear in the
            // others.
            const __m256i bit = _mm256_set1_epi8(static_cast<char>(1u << k));
            const uint32_t l = static_cast<uint32_t>(
                _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(lo, bit), zero)));
            const uint32_t h = static_cast<uint32_t>(
                _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(hi, bit), zero)));
            masks[k] = ~(static_cast<uint64_t>(h) << 32 | l);
        }
        return pos;
    }
    return pos;
}

}  // namespace qm
