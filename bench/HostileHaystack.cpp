#include "HostileHaystack.h"

#include <algorithm>
#include <cstring>

#include "scan/PatternSearcher.h"

namespace qm {

namespace bench {

namespace {

// The bytes a copy of the pattern gets: its fixed bits, random elsewhere.
void Plant(const std::vector<PatternByte>& pattern, uint8_t* at, uint32_t& seed) {
    for (size_t i = 0; i < pattern.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        const uint8_t mask = static_cast<uint8_t>(pattern[i] >> 8);
        at[i] = static_cast<uint8_t>((pattern[i] & ~mask & 0xFF) | ((seed >> 24) & mask));
    }
}

void FillAnchorFlood(const std::vector<PatternByte>& pattern, std::vector<uint8_t>& bytes) {
    const PatternSearcher searcher(pattern);
    const size_t i = searcher.FirstAnchor(), j = searcher.SecondAnchor();
    const uint8_t x = static_cast<uint8_t>(pattern[i]), y = static_cast<uint8_t>(pattern[j]);
    const size_t d = i > j ? i - j : j - i;
    // Runs of d bytes of the first anchor's value, then d of the second's:
    // every position whose first anchor falls in the first half of a period
    // has the second in the next run, so half of all positions are candidates.
    const size_t lo = std::min(i, j);
    const uint8_t atLo = i <= j ? x : y, atHi = i <= j ? y : x;
    if (d == 0) {
        std::fill(bytes.begin(), bytes.end(), x);
        return;
    }
    // One period, then copies of what is filled so far.
    const size_t period = std::min(2 * d, bytes.size());
    for (size_t q = 0; q < period; ++q) {
        const size_t phase = (q + 2 * d - lo % (2 * d)) % (2 * d);
        bytes[q] = phase < d ? atLo : atHi;
    }
    for (size_t filled = period; filled < bytes.size();) {
        const size_t n = std::min(filled / period * period, bytes.size() - filled);
        std::memcpy(bytes.data() + filled, bytes.data(), n);
        filled += n;
    }
}

void FillRepeats(const std::vector<PatternByte>& pattern, std::vector<uint8_t>& bytes, uint32_t& seed) {
    // The last fixed byte that is not an anchor: changing an anchor would
    // make the copies no candidates at all.
    const PatternSearcher searcher(pattern);
    size_t changed = pattern.size();
    for (size_t k = pattern.size(); k-- > 0;)
        if (pattern[k] < 0x100 && k != searcher.FirstAnchor() && k != searcher.SecondAnchor()) {
            changed = k;
            break;
        }
    const size_t n = pattern.size();
    for (size_t at = 0; at + n <= bytes.size(); at += n) {
        Plant(pattern, bytes.data() + at, seed);
        if (changed < n) bytes[at + changed] ^= 0x01;
    }
}

}  // namespace

std::vector<HostileKind> HostileKinds(const std::vector<Signature>& signatures) {
    std::vector<HostileKind> kinds;
    for (size_t s = 0; s < signatures.size(); ++s)
        kinds.push_back({HostileKind::AnchorFlood, s, std::string(signatures[s].label) + " anchors flooded"});
    for (size_t s = 0; s < signatures.size(); ++s)
        kinds.push_back({HostileKind::Repeats, s, std::string(signatures[s].label) + " repeated, one late byte off"});
    kinds.push_back({HostileKind::Zeros, 0, "zeros"});
    kinds.push_back({HostileKind::Random, 0, "random bytes"});
    kinds.push_back({HostileKind::Padding, 0, "0xCC padding"});
    return kinds;
}

void FillHostile(const HostileKind& kind, const std::vector<Signature>& signatures, std::vector<uint8_t>& bytes) {
    uint32_t seed = 777;
    switch (kind.shape) {
        case HostileKind::AnchorFlood: FillAnchorFlood(signatures[kind.signature].pattern, bytes); break;
        case HostileKind::Repeats: FillRepeats(signatures[kind.signature].pattern, bytes, seed); break;
        case HostileKind::Zeros: std::fill(bytes.begin(), bytes.end(), uint8_t{0}); break;
        case HostileKind::Padding: std::fill(bytes.begin(), bytes.end(), uint8_t{0xCC}); break;
        case HostileKind::Random: {
            uint64_t x = 0x9E3779B97F4A7C15ull;
            for (size_t q = 0; q + 8 <= bytes.size(); q += 8) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                std::memcpy(bytes.data() + q, &x, 8);
            }
            break;
        }
    }
    for (const Signature& s : signatures) Plant(s.pattern, bytes.data() + s.plantedAt, seed);
}

}  // namespace bench

}  // namespace qm
