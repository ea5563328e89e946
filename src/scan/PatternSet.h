#pragma once
// Finds every match of several patterns in one pass over a buffer, so a search
// for all the hooks' signatures reads the image once. The wider passes look for
// up to kFingerprintBuckets patterns at once by a fingerprint of each (its two
// adjacent fixed bytes rarest in code) and compare each pattern in full where
// its fingerprint sits; any other pattern (more than that many, one without
// two adjacent fixed bytes, or every one where the processor has no AVX2) is
// searched by its own PatternSearcher over the same buffer after that pass,
// while the buffer is still in the cache. Where a pattern's candidates fail
// close together, its fingerprint moves to the pair around the byte that
// failed most, as a searcher's anchors move; a pattern with no such pair is
// searched alone from there on, where its searcher's anchors adapt. The
// results are exactly those of each pattern's own PatternSearcher.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "scan/Pattern.h"
#include "scan/PatternSearcher.h"
#include "scan/ScanKernels.h"

namespace qm {

class PatternSet {
public:
    using Kernel = PatternSearcher::Kernel;

    // The patterns in their order; at most 32, as Scan takes them by bit.
    explicit PatternSet(const std::vector<std::vector<PatternByte>>& patterns, Kernel kernel = Kernel::Best);

    // For each pattern i with bit i of wanted set, appends to matches[i] the
    // address of every match of it that lies wholly inside [begin, begin +
    // size), in ascending order; matches holds one list per pattern. Reads
    // nothing outside the buffer. A pattern not wanted costs nothing.
    void Scan(const uint8_t* begin, size_t size, uint32_t wanted, std::vector<std::vector<uintptr_t>>& matches) const;

    size_t Count() const { return members.size(); }
    // Where pattern i's fingerprint starts (SIZE_MAX without one), so a test
    // or a benchmark can flood it.
    size_t FingerprintOffset(size_t i) const { return members[i].fingerprinted ? members[i].offset : SIZE_MAX; }
    size_t Length(size_t i) const { return members[i].searcher.Length(); }

    // The pass that looks for the fingerprints; Sse2 when there is none and
    // every pattern is searched by itself.
    Kernel KernelInUse() const { return kernel; }

private:
    // One block, the patterns of alone (a bit each) searched by themselves;
    // a pattern whose fingerprint the block floods joins them.
    void ScanBlock(const uint8_t* begin, size_t size, uint32_t wanted, uint32_t& alone,
                   std::vector<std::vector<uintptr_t>>& matches) const;

    struct Member {
        PatternSearcher searcher;
        std::vector<PatternByte> pattern;
        bool fingerprinted = false;  // has two adjacent fixed bytes
        size_t offset = 0;           // of the first of them
        uint8_t first = 0, second = 0;
    };

    std::vector<Member> members;
    Kernel kernel = Kernel::Sse2;
    FindFingerprintsFn findFingerprints = nullptr;
};

}  // namespace qm
