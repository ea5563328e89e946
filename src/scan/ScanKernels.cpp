#include "scan/ScanKernels.h"

#include <immintrin.h>

namespace qm {

// The AVX2 and AVX-512 passes are compiled for their instruction sets on
// their own, so the rest of the module runs on any x86-64 processor. They
// call nothing, keep few vectors alive and read the plan's vectors straight
// from memory: mingw cannot align the stack for spilled 256- or 512-bit
// registers, so nothing of that size may ever be spilled.

namespace {

// Everything a pass uses is inlined into it, so it makes no call across
// which the upper halves of its vector registers would need saving.
#define QM_INLINE inline __attribute__((always_inline))
// A lambda is compiled for the default target unless told otherwise.
#define QM_AVX2_LAMBDA __attribute__((target("avx2"), always_inline))
#define QM_AVX512_LAMBDA __attribute__((target("avx512f,avx512bw"), always_inline))

// Asking for the bytes a hundred lines ahead, one line per group, keeps
// enough memory reads in flight that a scan of a large image runs at nearly
// the speed of a plain read. The reads must cover the memory's latency, which
// grows when other cores load the memory too: 3 KiB ahead left a scan at
// about 80% of a plain read on a busy machine, 6 KiB at about 90%. Whole
// pages ahead (4 or 8 KiB) measured slower than either. The address stays
// inside the buffer, though a prefetch could never fault.
//
// Each line is read within a few groups of its arrival and never again, so
// it is asked for as non-temporal (_MM_HINT_NTA): an image in memory then
// scanned 3-10% faster than with lines asked into every cache level (both
// timed in one process, with the memory busy and quiet), and the outer
// caches keep what the game itself was using.
constexpr size_t kPrefetchAhead = 6144;

// Up to this many candidates in a group are compared one by one; more are
// first narrowed down by the head's other fixed bytes.
constexpr int kFewCandidates = 4;

// The line kPrefetchAhead past pos. A pass asks for a round's lines only
// while the last of them still lies in the buffer; the last few rounds ask
// for none, their lines being on their way already. One test per round, not
// a bound on each line: the AVX-512 pass then ran about 15% faster in cache,
// and as fast in memory.
QM_INLINE const char* Ahead(const uint8_t* stream, size_t pos) {
    return reinterpret_cast<const char*>(stream + pos + kPrefetchAhead);
}

QM_INLINE bool Crowded(uint64_t candidates) {
    for (int i = 0; i < kFewCandidates; ++i) candidates &= candidates - 1;
    return candidates != 0;
}

// --- SSE2 ---

QM_INLINE uint64_t EqualMaskSse2(const uint8_t* p, __m128i byte) {
    uint64_t m = 0;
    for (int k = 0; k < 4; ++k) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        m |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, byte)))) << (16 * k);
    }
    return m;
}

QM_INLINE bool HeadMatchesSse2(const uint8_t* at, const ScanPlan& plan) {
    for (size_t k = 0; k < plan.headLength; k += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + k));
        const __m128i care = _mm_loadu_si128(reinterpret_cast<const __m128i*>(plan.headCare + k));
        const __m128i value = _mm_loadu_si128(reinterpret_cast<const __m128i*>(plan.headValue + k));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(x, care), value)) != 0xFFFF) return false;
    }
    return true;
}

QM_INLINE uint64_t HeadMatchesInGroupSse2(const uint8_t* data, size_t pos, const ScanPlan& plan, uint64_t candidates) {
    for (size_t k = 0; k < plan.extraCount && Crowded(candidates); ++k)
        candidates &= EqualMaskSse2(data + pos + plan.extraOffset[k],
                                    _mm_set1_epi8(static_cast<char>(plan.extraByte[k])));
    uint64_t hits = 0;
    for (; candidates != 0; candidates &= candidates - 1) {
        const unsigned i = static_cast<unsigned>(__builtin_ctzll(candidates));
        if (HeadMatchesSse2(data + pos + i, plan)) hits |= uint64_t{1} << i;
    }
    return hits;
}

// --- AVX2 ---

__attribute__((target("avx2"))) QM_INLINE uint64_t EqualMaskAvx2(const uint8_t* p, __m256i byte) {
    const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x0, byte))) |
           static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x1, byte)))) << 32;
}

__attribute__((target("avx2"))) QM_INLINE bool HeadMatchesAvx2(const uint8_t* at, const ScanPlan& plan) {
    for (size_t k = 0; k < plan.headLength; k += 32) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + k));
        const __m256i care = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plan.headCare + k));
        const __m256i value = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plan.headValue + k));
        if (!_mm256_testz_si256(_mm256_xor_si256(x, value), care)) return false;
    }
    return true;
}

__attribute__((target("avx2"))) QM_INLINE uint64_t HeadMatchesInGroupAvx2(const uint8_t* data, size_t pos,
                                                                const ScanPlan& plan, uint64_t candidates) {
    for (size_t k = 0; k < plan.extraCount && Crowded(candidates); ++k)
        candidates &= EqualMaskAvx2(data + pos + plan.extraOffset[k],
                                    _mm256_set1_epi8(static_cast<char>(plan.extraByte[k])));
    uint64_t hits = 0;
    for (; candidates != 0; candidates &= candidates - 1) {
        const unsigned i = static_cast<unsigned>(__builtin_ctzll(candidates));
        if (HeadMatchesAvx2(data + pos + i, plan)) hits |= uint64_t{1} << i;
    }
    return hits;
}

// --- AVX-512 ---

#define QM_AVX512 __attribute__((target("avx512f,avx512bw")))

QM_AVX512 QM_INLINE uint64_t EqualMaskAvx512(const uint8_t* p, __m512i byte) {
    return _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p), byte);
}

QM_AVX512 QM_INLINE bool HeadMatchesAvx512(const uint8_t* at, const ScanPlan& plan) {
    const __m512i x = _mm512_loadu_si512(at);
    const __m512i care = _mm512_loadu_si512(plan.headCare);
    const __m512i value = _mm512_loadu_si512(plan.headValue);
    return _mm512_test_epi8_mask(_mm512_xor_si512(x, value), care) == 0;
}

QM_AVX512 QM_INLINE uint64_t HeadMatchesInGroupAvx512(const uint8_t* data, size_t pos, const ScanPlan& plan,
                                             uint64_t candidates) {
    for (size_t k = 0; k < plan.extraCount && Crowded(candidates); ++k)
        candidates &= EqualMaskAvx512(data + pos + plan.extraOffset[k],
                                      _mm512_set1_epi8(static_cast<char>(plan.extraByte[k])));
    uint64_t hits = 0;
    for (; candidates != 0; candidates &= candidates - 1) {
        const unsigned i = static_cast<unsigned>(__builtin_ctzll(candidates));
        if (HeadMatchesAvx512(data + pos + i, plan)) hits |= uint64_t{1} << i;
    }
    return hits;
}

}  // namespace

size_t FindHeadMatchesSse2(const uint8_t* data, size_t pos, size_t last, const ScanPlan& plan, uint64_t& mask) {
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
        const __m128i any = _mm_or_si128(_mm_or_si128(m[0], m[1]), _mm_or_si128(m[2], m[3]));
        if (_mm_movemask_epi8(any) == 0) continue;
        uint64_t candidates = 0;
        for (int k = 0; k < 4; ++k)
            candidates |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(m[k]))) << (16 * k);
        const uint64_t hits = HeadMatchesInGroupSse2(data, pos, plan, candidates);
        if (hits != 0) {
            mask = hits;
            return pos;
        }
    }
    return pos;
}

// Two groups per round: one test of both masks passes over most code.
__attribute__((target("avx2"))) size_t FindHeadMatchesAvx2(const uint8_t* data, size_t pos, size_t last,
                                                           const ScanPlan& plan, uint64_t& mask) {
    const __m256i first = _mm256_set1_epi8(static_cast<char>(plan.firstByte));
    const __m256i second = _mm256_set1_epi8(static_cast<char>(plan.secondByte));
    const uint8_t* a = data + plan.firstOffset;
    const uint8_t* b = data + plan.secondOffset;
    auto candidates = [&](size_t at, int k) QM_AVX2_LAMBDA {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + at + 32 * k));
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + at + 32 * k));
        return _mm256_and_si256(_mm256_cmpeq_epi8(x, first), _mm256_cmpeq_epi8(y, second));
    };
    auto group = [&](size_t at, __m256i m0, __m256i m1) QM_AVX2_LAMBDA {
        const uint64_t c = static_cast<uint32_t>(_mm256_movemask_epi8(m0)) |
                           static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(m1))) << 32;
        return c == 0 ? 0 : HeadMatchesInGroupAvx2(data, at, plan, c);
    };
    for (; pos + 64 <= last; pos += 128) {
        if (pos + kPrefetchAhead <= last - 64) {
            _mm_prefetch(Ahead(a, pos), _MM_HINT_NTA);
            _mm_prefetch(Ahead(a, pos + 64), _MM_HINT_NTA);
        }
        const __m256i m0 = candidates(pos, 0), m1 = candidates(pos, 1);
        const __m256i m2 = candidates(pos, 2), m3 = candidates(pos, 3);
        const __m256i any = _mm256_or_si256(_mm256_or_si256(m0, m1), _mm256_or_si256(m2, m3));
        if (_mm256_testz_si256(any, any)) continue;
        if (const uint64_t hits = group(pos, m0, m1)) {
            mask = hits;
            return pos;
        }
        if (const uint64_t hits = group(pos + 64, m2, m3)) {
            mask = hits;
            return pos + 64;
        }
    }
    if (pos <= last) {
        if (const uint64_t hits = group(pos, candidates(pos, 0), candidates(pos, 1))) {
            mask = hits;
            return pos;
        }
        pos += 64;
    }
    return pos;
}

// Four groups per round: one test of their masks passes over most code, and
// a round's loads and prefetches go out together. Measured against two
// groups per round: about 10% faster in cache, a little in memory.
QM_AVX512 size_t FindHeadMatchesAvx512(const uint8_t* data, size_t pos, size_t last, const ScanPlan& plan,
                                       uint64_t& mask) {
    const __m512i first = _mm512_set1_epi8(static_cast<char>(plan.firstByte));
    const __m512i second = _mm512_set1_epi8(static_cast<char>(plan.secondByte));
    const uint8_t* a = data + plan.firstOffset;
    const uint8_t* b = data + plan.secondOffset;
    auto candidates = [&](size_t at) QM_AVX512_LAMBDA {
        const __mmask64 x = _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(a + at), first);
        return static_cast<uint64_t>(_mm512_mask_cmpeq_epi8_mask(x, _mm512_loadu_si512(b + at), second));
    };
    auto inGroup = [&](size_t at, uint64_t m) QM_AVX512_LAMBDA {
        return m == 0 ? 0 : HeadMatchesInGroupAvx512(data, at, plan, m);
    };
    // Written out: as loops over an array of masks, the round ran a third
    // slower in cache.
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
            (hits = inGroup(at += 64, m2)) == 0 && (hits = inGroup(at += 64, m3)) == 0)
            continue;
        mask = hits;
        return at;
    }
    // The last few groups one at a time.
    for (; pos <= last; pos += 64)
        if (const uint64_t hits = inGroup(pos, candidates(pos))) {
            mask = hits;
            return pos;
        }
    return pos;
}

bool CpuHasAvx2() {
    // libgcc's check includes the system's XSAVE support for the upper halves.
    static const bool has = [] {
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
        return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0;
    }();
    return has;
}

}  // namespace qm
