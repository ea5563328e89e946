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

// Counts what turned candidates of the group at pos away: a bit of turnedAway
// per head byte, count candidates each. Counts older than kMissWindow are
// dropped first, so only misses close together lead to a move.
QM_INLINE void CountMisses(AnchorMisses& misses, size_t pos, uint64_t turnedAway, uint32_t count) {
    if (pos - misses.since >= kMissWindow) {
        misses.since = pos;
        misses.failed = 0;
        __builtin_memset(misses.byOffset, 0, sizeof misses.byOffset);
    }
    misses.failed += count;
    for (; turnedAway != 0; turnedAway &= turnedAway - 1) {
        uint8_t& n = misses.byOffset[__builtin_ctzll(turnedAway)];
        n = static_cast<uint8_t>(n + count > 255 ? 255 : n + count);
    }
}

QM_INLINE uint32_t Count(uint64_t bits) {
    uint32_t n = 0;
    for (; bits != 0; bits &= bits - 1) ++n;
    return n;
}

// The candidates of the group at pos whose head matches, bit i for position
// pos + i; the ones that fail are counted in misses. Isa gives the pass's two
// compares:
//   EqualMask(p, byte): bit i set where p[i] == byte, for i in 0..63;
//   Mismatches(at, plan): bit k set where the head's byte k differs at at
//   (0: the head matches).
template <typename Isa>
QM_INLINE uint64_t HeadMatchesInGroup(const uint8_t* data, size_t pos, const ScanPlan& plan, uint64_t candidates,
                                      AnchorMisses& misses) {
    for (size_t k = 0; k < plan.extraCount && Crowded(candidates); ++k) {
        const uint64_t kept = candidates & Isa::EqualMask(data + pos + plan.extraOffset[k], plan.extraByte[k]);
        if (kept != candidates) CountMisses(misses, pos, uint64_t{1} << plan.extraOffset[k], Count(candidates ^ kept));
        candidates = kept;
    }
    uint64_t hits = 0;
    for (; candidates != 0; candidates &= candidates - 1) {
        const unsigned i = static_cast<unsigned>(__builtin_ctzll(candidates));
        const uint64_t differ = Isa::Mismatches(data + pos + i, plan);
        if (differ == 0) hits |= uint64_t{1} << i;
        else CountMisses(misses, pos, differ, 1);
    }
    return hits;
}

}  // namespace

}  // namespace qm
