// The SSE2 pass, which every x86-64 processor can run, and the checks that
// choose the wider ones: this file is compiled for any x86-64 processor.
#include <immintrin.h>

#include "scan/ScanGroup.h"

namespace qm {

namespace {

// Gives HeadMatchesInGroup the same two 64-position masks as the AVX-512 pass, built from 16-byte
// steps; bit i stands for the byte i places on.
struct Sse2 {
    static QM_INLINE uint64_t EqualMask(const uint8_t* p, uint8_t byte) {
        const __m128i b = _mm_set1_epi8(static_cast<char>(byte));
        uint64_t m = 0;
        for (int k = 0; k < 4; ++k) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
            // Widened before the shift, which reaches 48: a match at byte 5 of step k = 2 lands on
            // bit 37.
            m |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, b)))) << (16 * k);
        }
        return m;
    }

    // The masked input is compared with headValue as it stands, so headValue must be zero wherever
    // headCare is, or that byte always counts as a mismatch.
    static QM_INLINE uint64_t Mismatches(const uint8_t* at, const ScanPlan& plan) {
        uint64_t differ = 0;
        // A headLength of 20 takes two steps and reads 32 bytes; bits past the last step stay 0,
        // as no mismatch. Above 64 the shift below would be undefined.
        for (size_t k = 0; k < plan.headLength; k += 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + k));
            const __m128i care = _mm_loadu_si128(reinterpret_cast<const __m128i*>(plan.headCare + k));
            const __m128i value = _mm_loadu_si128(reinterpret_cast<const __m128i*>(plan.headValue + k));
            const uint32_t same =
                static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(x, care), value)));
            // The inversion also sets the upper 16 bits, which would mark false mismatches in the
            // next step's positions.
            differ |= static_cast<uint64_t>(~same & 0xFFFF) << k;
        }
        return differ;
    }
};

}  // namespace

// A result above last means nothing was found, and mask is then left untouched. Otherwise the
// result is a group's start, and mask may be 0 when misses asked for the stop.
size_t FindHeadMatchesSse2(const uint8_t* data, size_t pos, size_t last, const ScanPlan& plan, AnchorMisses& misses,
                           uint64_t& mask) {
    const __m128i first = _mm_set1_epi8(static_cast<char>(plan.firstByte));
    const __m128i second = _mm_set1_epi8(static_cast<char>(plan.secondByte));
    const uint8_t* a = data + plan.firstOffset;
    const uint8_t* b = data + plan.secondOffset;
    for (; pos <= last; pos += 64) {
        if (pos + kPrefetchAhead <= last) _mm_prefetch(Ahead(a, pos), _MM_HINT_NTA);
        __m128i m[4];
        for (int k = 0; k < 4; ++k) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + pos + 16 * k));
            const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + pos + 16 * k));
            m[k] = _mm_and_si128(_mm_cmpeq_epi8(x, first), _mm_cmpeq_epi8(y, second));
        }
        // One test dismisses a group in which no position has both anchor bytes.
        const __m128i any = _mm_or_si128(_mm_or_si128(m[0], m[1]), _mm_or_si128(m[2], m[3]));
        if (_mm_movemask_epi8(any) == 0) continue;
        uint64_t candidates = 0;
        for (int k = 0; k < 4; ++k)
            candidates |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(m[k]))) << (16 * k);
        const uint64_t hits = HeadMatchesInGroup<Sse2>(data, pos, plan, candidates, misses);
        if (hits != 0 || misses.MoveWanted()) {
            mask = hits;
            return pos;
        }
    }
    return pos;
}

bool CpuHasAvx2() {
    // libgcc's check includes the system's XSAVE support for the upper halves.
    static const bool has = [] {
        // The static initializer runs once, even with several threads calling.
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}

bool CpuHasAvx512() {
    // As above: libgcc also asks whether the system saves the mask and the
    // 512-bit registers.
    static const bool has = [] {
        __builtin_cpu_init();
        // Both are needed: the byte compares in the AVX-512 pass are BW instructions, which F
        // alone lacks.
        return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0;
    }();
    return has;
}

}  // namespace qm
