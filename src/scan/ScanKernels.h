#pragma once
// The vector passes behind PatternSearcher. Each looks for positions at which
// the pattern's two anchor bytes both sit where the pattern wants them; every
// such candidate is then verified in full by the caller.

#include <cstddef>
#include <cstdint>

namespace qm {

struct ScanAnchors {
    size_t firstOffset, secondOffset;  // within the pattern
    uint8_t firstByte, secondByte;
};

// Candidates come in groups of 64 start positions. A pass looks at the groups
// that start at pos, pos + 64, ... up to and including last, and gives the
// start of the first group holding a candidate, with bit i of mask set for
// position start + i; or a value above last when none has one. It reads only
// bytes from pos + the smaller anchor offset up to (not including) last + 64 +
// the larger one.
using FindCandidatesFn = size_t (*)(const uint8_t* data, size_t pos, size_t last, const ScanAnchors& anchors,
                                    uint64_t& mask);

size_t FindCandidatesSse2(const uint8_t* data, size_t pos, size_t last, const ScanAnchors& anchors, uint64_t& mask);
// Only to be called when CpuHasAvx2().
size_t FindCandidatesAvx2(const uint8_t* data, size_t pos, size_t last, const ScanAnchors& anchors, uint64_t& mask);

// Asked of the processor once; true only when the system also saves the
// 256-bit registers.
bool CpuHasAvx2();

}  // namespace qm
