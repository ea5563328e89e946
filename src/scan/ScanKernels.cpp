#include "scan/ScanKernels.h"

#include <immintrin.h>

namespace qm {

// The AVX2 pass is compiled for AVX2 on its own, so the rest of the module
// runs on any x86-64 processor. It calls nothing and keeps few vectors alive:
// mingw cannot align the stack for spilled 256-bit registers.

namespace {

// Asking for the bytes a few groups ahead keeps enough memory reads in flight
// that a scan of a large image runs at nearly the speed of a plain read. The
// address stays inside the buffer, though a prefetch could never fault.
constexpr size_t kPrefetchAhead = 512;

inline const char* Ahead(const uint8_t* stream, size_t pos, size_t last) {
    const size_t at = pos + kPrefetchAhead;
    return reinterpret_cast<const char*>(stream + (at < last ? at : last));
}

}  // namespace

size_t FindCandidatesSse2(const uint8_t* data, size_t pos, size_t last, const ScanAnchors& anchors, uint64_t& mask) {
    const __m128i first = _mm_set1_epi8(static_cast<char>(anchors.firstByte));
    const __m128i second = _mm_set1_epi8(static_cast<char>(anchors.secondByte));
    const uint8_t* a = data + anchors.firstOffset;
    const uint8_t* b = data + anchors.secondOffset;
    for (; pos <= last; pos += 64) {
        _mm_prefetch(Ahead(a, pos, last), _MM_HINT_T0);
        __m128i m[4];
        for (int k = 0; k < 4; ++k) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + pos + 16 * k));
            const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + pos + 16 * k));
            m[k] = _mm_and_si128(_mm_cmpeq_epi8(x, first), _mm_cmpeq_epi8(y, second));
        }
        const __m128i any = _mm_or_si128(_mm_or_si128(m[0], m[1]), _mm_or_si128(m[2], m[3]));
        if (_mm_movemask_epi8(any) == 0) continue;
        mask = 0;
        for (int k = 0; k < 4; ++k)
            mask |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(m[k]))) << (16 * k);
        return pos;
    }
    return pos;
}

__attribute__((target("avx2"))) size_t FindCandidatesAvx2(const uint8_t* data, size_t pos, size_t last,
                                                          const ScanAnchors& anchors, uint64_t& mask) {
    const __m256i first = _mm256_set1_epi8(static_cast<char>(anchors.firstByte));
    const __m256i second = _mm256_set1_epi8(static_cast<char>(anchors.secondByte));
    const uint8_t* a = data + anchors.firstOffset;
    const uint8_t* b = data + anchors.secondOffset;
    for (; pos <= last; pos += 64) {
        _mm_prefetch(Ahead(a, pos, last), _MM_HINT_T0);
        const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + pos));
        const __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + pos + 32));
        const __m256i y0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + pos));
        const __m256i y1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + pos + 32));
        const __m256i m0 = _mm256_and_si256(_mm256_cmpeq_epi8(x0, first), _mm256_cmpeq_epi8(y0, second));
        const __m256i m1 = _mm256_and_si256(_mm256_cmpeq_epi8(x1, first), _mm256_cmpeq_epi8(y1, second));
        const __m256i any = _mm256_or_si256(m0, m1);
        if (_mm256_testz_si256(any, any)) continue;
        mask = static_cast<uint32_t>(_mm256_movemask_epi8(m0)) |
               static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(m1))) << 32;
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

}  // namespace qm
