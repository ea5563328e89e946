#pragma once
// What the three vector passes share: the check of a group's candidates and
// the reading ahead. Included only by the passes' own files, each compiled for
// its own instruction set, so everything here has internal linkage: every pass
// gets a copy built for its instructions, and the linker can never hand one
// pass's copy to another.
//
// Each pass calls nothing: everything it uses is inlined into it, so no call
// needs the upper halves of its vector registers saved. It keeps few vectors
// alive and reads the plan's vectors straight from memory, since mingw cannot
// align the stack for a spilled 256- or 512-bit register.

#include <cstddef>
#include <cstdint>

#include "scan/ScanKernels.h"

namespace qm {

namespace {

#define QM_INLINE inline __attribute__((always_inline))
// A lambda is not inlined for sure unless told so.
#define QM_INLINE_LAMBDA __attribute__((always_inline))

// Each round asks for the lines this far ahead of it, so enough reads are in
// flight to cover the memory's latency even while other cores load the memory
// too. Each line is read within a few groups of its arrival and never again:
// it is asked for as non-temporal, which also leaves the outer caches to what
// the game was using.
constexpr size_t kPrefetchAhead = 6144;

// The line kPrefetchAhead past pos. A pass asks for a round's lines only while
// the last of them still lies in the buffer (one test per round); the last few
// rounds ask for none, their lines being on their way already. A prefetch
// could never fault, but its address stays inside the buffer all the same.
QM_INLINE const char* Ahead(const uint8_t* stream, size_t pos) {
    return reinterpret_cast<const char*>(stream + pos + kPrefetchAhead);
}

// Up to this many candidates in a group are compared one by one; more are
// first narrowed down by the head's other fixed bytes.
constexpr int kFewCandidates = 4;

QM_INLINE bool Crowded(uint64_t candidates) {
    for (int i = 0; i < kFewCandidates; ++i) candidates &= candidates - 1;
    return candidates != 0;
}

// The candidates of the group at pos whose head matches, bit i for position
// pos + i. Isa gives the pass's two compares:
//   EqualMask(p, byte): bit i set where p[i] == byte, for i in 0..63;
//   HeadMatches(at, plan): whether the head matches at at.
template <typename Isa>
QM_INLINE uint64_t HeadMatchesInGroup(const uint8_t* data, size_t pos, const ScanPlan& plan, uint64_t candidates) {
    for (size_t k = 0; k < plan.extraCount && Crowded(candidates); ++k)
        candidates &= Isa::EqualMask(data + pos + plan.extraOffset[k], plan.extraByte[k]);
    uint64_t hits = 0;
    for (; candidates != 0; candidates &= candidates - 1) {
        const unsigned i = static_cast<unsigned>(__builtin_ctzll(candidates));
        if (Isa::HeadMatches(data + pos + i, plan)) hits |= uint64_t{1} << i;
    }
    return hits;
}

}  // namespace

}  // namespace qm
