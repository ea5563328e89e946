/*
 * Folds a buffer into one byte with OR, in wide blocks first and single bytes for the rest.
 * ReadEveryByte picks the vector width at run time; the result depends on every byte, so a caller
 * that uses it keeps the reads from being optimised away.
 */
#include "ReadCeiling.h"

#include <immintrin.h>

#include "scan/ScanKernels.h"

namespace qm {

namespace bench {

namespace {

__attribute__((target("avx2"))) uint8_t OrAvx2(const uint8_t* p, size_t size) {
    // Four separate accumulators let the loads of a block proceed without each OR waiting for the
    // one before; they are merged only after the loop.
    __m256i a = _mm256_setzero_si256(), b = a, c = a, d = a;
    size_t i = 0;
    for (; i + 128 <= size; i += 128) {
        a = _mm256_or_si256(a, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)));
        b = _mm256_or_si256(b, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32)));
        c = _mm256_or_si256(c, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 64)));
        d = _mm256_or_si256(d, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 96)));
    }
    a = _mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d));
    alignas(32) uint8_t lanes[32];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), a);
    uint8_t out = 0;
    for (uint8_t x : lanes) out |= x;
    // The tail that fills no block: of 300 bytes, two blocks cover 256 and this loop reads the
    // other 44.
    for (; i < size; ++i) out |= p[i];
    return out;
}

// Needs no target attribute, as SSE2 belongs to the x86-64 baseline.
uint8_t OrSse2(const uint8_t* p, size_t size) {
    __m128i a = _mm_setzero_si128(), b = a, c = a, d = a;
    size_t i = 0;
    for (; i + 64 <= size; i += 64) {
        a = _mm_or_si128(a, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
        b = _mm_or_si128(b, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16)));
        c = _mm_or_si128(c, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 32)));
        d = _mm_or_si128(d, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 48)));
    }
    a = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
    alignas(16) uint8_t lanes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), a);
    uint8_t out = 0;
    for (uint8_t x : lanes) out |= x;
    for (; i < size; ++i) out |= p[i];
    return out;
}

}  // namespace

uint8_t ReadEveryByte(const uint8_t* begin, size_t size) {
    // The check must come first: OrAvx2 is compiled for AVX2 whatever the build flags, and would
    // fault on a processor without it.
    return CpuHasAvx2() ? OrAvx2(begin, size) : OrSse2(begin, size);
}

}  // namespace bench

}  // namespace qm
