#pragma once
// The vector passes behind PatternSearcher. Each looks for positions at which
// the pattern's two anchor bytes both sit where the pattern wants them, and
// compares the pattern's head (its first kHeadBytes bytes, masks applied) at
// each such candidate with a few vector compares. Only positions whose whole
// head matches reach the caller, which compares any bytes after the head.
// Each pass has a file of its own, compiled for its instruction set.

#include <cstddef>
#include <cstdint>

namespace qm {

inline constexpr size_t kHeadBytes = 64;

struct ScanPlan {
    size_t firstOffset, secondOffset;  // of the two anchors, within the pattern
    uint8_t firstByte, secondByte;
    // The head's other fixed bytes, rarest first, leaving out any whose value
    // is an anchor's: data thick with an anchor's value is thick with theirs.
    // A group with more than a few candidates is narrowed down with these
    // before any is compared in full, so data that is thick with the anchor
    // bytes cannot make the scan compare at nearly every position.
    size_t extraCount;
    uint8_t extraOffset[kHeadBytes];
    uint8_t extraByte[kHeadBytes];
    // The bits the match rule compares in each head byte and their values,
    // zero past the end of the pattern. Not over-aligned: the plan may live
    // on a stack that mingw aligns to 16 bytes only.
    uint8_t headCare[kHeadBytes];
    uint8_t headValue[kHeadBytes];
    size_t headLength;  // bytes of the head that belong to the pattern, 1 to kHeadBytes
};

// Once this many candidates have failed within kMissWindow bytes of each
// other, the anchors let through what the haystack is thick with: the caller
// moves the second anchor to the head byte that turned most of them away.
inline constexpr uint32_t kMissesBeforeMove = 16;
inline constexpr size_t kMissWindow = 64 * 1024;

// What the group checks saw of the candidates that failed: how many since
// since, and how many each head byte turned away, by the narrowing or by
// differing in the head compare. Zeroed to start.
struct AnchorMisses {
    size_t since;
    uint32_t failed;
    uint8_t byOffset[kHeadBytes];

    bool MoveWanted() const { return failed >= kMissesBeforeMove; }
};

// Candidates come in groups of 64 start positions. A pass looks at the groups
// that start at pos, pos + 64, ... up to and including last, and gives the
// start of the first group holding a position whose head matches, with bit i
// of mask set for each such position start + i; or the start of a group after
// whose check misses.MoveWanted(), with mask set the same way (perhaps 0); or
// a value above last when neither comes. It reads only bytes from pos up to
// (not including) last + 64 + the larger of 63 and the larger anchor offset.
using FindHeadMatchesFn = size_t (*)(const uint8_t* data, size_t pos, size_t last, const ScanPlan& plan,
                                     AnchorMisses& misses, uint64_t& mask);

size_t FindHeadMatchesSse2(const uint8_t* data, size_t pos, size_t last, const ScanPlan& plan, AnchorMisses& misses,
                           uint64_t& mask);
// Only to be called when CpuHasAvx2().
size_t FindHeadMatchesAvx2(const uint8_t* data, size_t pos, size_t last, const ScanPlan& plan, AnchorMisses& misses,
                           uint64_t& mask);
// Only to be called when CpuHasAvx512().
size_t FindHeadMatchesAvx512(const uint8_t* data, size_t pos, size_t last, const ScanPlan& plan,
                             AnchorMisses& misses, uint64_t& mask);

// The passes behind PatternSet, which look for up to eight patterns at once.
// Each pattern has a fingerprint, two adjacent fixed bytes of it, and a bucket,
// one bit of a byte. The tables give, for each value of a nibble, the buckets
// whose fingerprint byte has that nibble; a position where the first byte's
// two nibbles and the next byte's both name a bucket holds its fingerprint.
// Each table of 16 is written four times over, as wide as a 512-bit lookup.
struct FingerprintPlan {
    uint8_t firstLow[64], firstHigh[64], secondLow[64], secondHigh[64];
};

inline constexpr size_t kFingerprintBuckets = 8;

// Looks at the positions of the groups that start at pos, pos + 64, ... up to
// and including last, and gives the start of the first group in which some
// bucket's fingerprint sits, with bit i of masks[b] set where bucket b's sits
// at start + i; or a value above last when none does. It reads only bytes
// from pos up to (not including) last + 65.
using FindFingerprintsFn = size_t (*)(const uint8_t* data, size_t pos, size_t last, const FingerprintPlan& plan,
                                      uint64_t (&masks)[kFingerprintBuckets]);

// Only to be called when CpuHasAvx2().
size_t FindFingerprintsAvx2(const uint8_t* data, size_t pos, size_t last, const FingerprintPlan& plan,
                            uint64_t (&masks)[kFingerprintBuckets]);
// Only to be called when CpuHasAvx512().
size_t FindFingerprintsAvx512(const uint8_t* data, size_t pos, size_t last, const FingerprintPlan& plan,
                              uint64_t (&masks)[kFingerprintBuckets]);

// Asked of the processor once; true only when the system also saves the
// 256-bit (512-bit and mask) registers.
bool CpuHasAvx2();
bool CpuHasAvx512();

}  // namespace qm
