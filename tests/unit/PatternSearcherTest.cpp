#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "scan/Pattern.h"
#include "scan/PatternSearcher.h"
#include "scan/PatternSet.h"

namespace qm {

namespace {

using Kernel = PatternSearcher::Kernel;

// A buffer whose last byte sits just before a no-access page and whose first
// byte just after one, so any read outside it faults in every build.
class GuardedBuffer {
public:
    explicit GuardedBuffer(size_t capacity) {
        page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        // Rounds up to whole pages: with 4096-byte pages, 1 byte takes one page and 65536 take
        // sixteen. A capacity of 0 gives no pages, and the two guard pages then touch.
        span = (capacity + page - 1) / page * page;
        base = static_cast<uint8_t*>(mmap(nullptr, span + 2 * page, PROT_READ | PROT_WRITE,
                                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        // mmap reports failure with a value that is not null, so it is turned into null here for
        // Ok and the destructor. Callers must check Ok before Place.
        if (base == MAP_FAILED) base = nullptr;
        if (base != nullptr) {
            mprotect(base, page, PROT_NONE);
            mprotect(base + page + span, page, PROT_NONE);
        }
    }
    ~GuardedBuffer() {
        if (base != nullptr) munmap(base, span + 2 * page);
    }
    bool Ok() const { return base != nullptr; }
    // size bytes ending at the upper guard page; a zero-length buffer is the
    // guard page's address itself.
    uint8_t* Place(const std::vector<uint8_t>& bytes) {
        // Ten bytes in a single 4096-byte page start at its offset 4086. The bytes must fit in
        // span, and a later call overwrites them. The copy is skipped for an empty vector, whose
        // data pointer may be null.
        uint8_t* at = base + page + span - bytes.size();
        if (!bytes.empty()) std::memcpy(at, bytes.data(), bytes.size());
        return at;
    }

private:
    uint8_t* base = nullptr;
    size_t page = 0, span = 0;
};

// The reference the searcher is measured against: it tries every start in ascending order and
// compares every element. An empty pattern matches nowhere, and so does one longer than the data.
std::vector<size_t> LiteralOffsets(const std::vector<PatternByte>& pattern, const uint8_t* data, size_t size) {
    std::vector<size_t> out;
    const size_t n = pattern.size();
    if (n == 0 || size < n) return out;
    // Written as a sum because size - n would wrap around for a pattern longer than the data.
    for (size_t pos = 0; pos + n <= size; ++pos) {
        size_t i = 0;
        while (i < n && MatchesByte(data[pos + i], pattern[i])) ++i;
        if (i == n) out.push_back(pos);
    }
    return out;
}

std::vector<size_t> SearcherOffsets(const std::vector<PatternByte>& pattern, Kernel kernel, const uint8_t* data,
                                    size_t size) {
    std::vector<uintptr_t> matches;
    PatternSearcher(pattern, kernel).Scan(data, size, matches);
    std::vector<size_t> out;
    // Scan reports absolute addresses; taking off the start of the data makes them comparable with
    // the literal offsets. Order and duplicates are kept, so mistakes in either show up.
    for (uintptr_t m : matches) out.push_back(m - reinterpret_cast<uintptr_t>(data));
    return out;
}

// One pass of a set over data finds, for each of its patterns, exactly what
// the literal scan finds, and as many matches as planted.
void ExpectEachFoundAsTheLiteralScanFinds(const std::vector<std::vector<PatternByte>>& patterns, Kernel kernel,
                                          const uint8_t* data, size_t size, const std::vector<size_t>& planted) {
    const PatternSet set(patterns, kernel);
    std::vector<std::vector<uintptr_t>> matches(patterns.size());
    set.Scan(data, size, (uint32_t{1} << patterns.size()) - 1, matches);
    for (size_t i = 0; i < patterns.size(); ++i) {
        SCOPED_TRACE(i);
        std::vector<size_t> found;
        for (uintptr_t m : matches[i]) found.push_back(m - reinterpret_cast<uintptr_t>(data));
        EXPECT_EQ(found, LiteralOffsets(patterns[i], data, size));
        EXPECT_EQ(found.size(), planted[i]);
    }
}

std::string Describe(const std::vector<PatternByte>& pattern) {
    std::string s;
    char buf[8];
    for (PatternByte e : pattern) {
        // An element below 0x100 compares all its bits and prints as two digits. Others carry a
        // mask in the high byte and print as four, so 0x0F40 appears as "0f40".
        std::snprintf(buf, sizeof buf, e < 0x100 ? "%02x " : "%04x ", e);
        s += buf;
    }
    return s;
}

std::string KernelName(Kernel kernel) {
    switch (kernel) {
        case Kernel::Sse2: return "Sse2";
        case Kernel::Avx2: return "Avx2";
        case Kernel::Avx512: return "Avx512";
        case Kernel::Best: break;
    }
    return "Best";
}

const Kernel kKernels[] = {Kernel::Sse2, Kernel::Avx2, Kernel::Avx512};

class PatternSearcherKernel : public testing::TestWithParam<Kernel> {
protected:
    void SetUp() override {
        // Skipping in SetUp keeps the test body from running, so a kernel is not started on a
        // processor without its instructions.
        if (!PatternSearcher::Supports(GetParam())) GTEST_SKIP() << "this processor has no " << KernelName(GetParam());
        ASSERT_TRUE(buffer.Ok());
    }
    // Room for 65536 bytes, well above the largest random haystack of 5299.
    GuardedBuffer buffer{1 << 16};
};

// The haystacks the random cases run over. Plain: every byte from a small
// alphabet most of the time, and the pattern's fixed bytes from the same one,
// so partial and whole matches are common. The others are the data that
// floods a scan with candidates: two of the pattern's fixed bytes written
// over and over at their distance, the pattern repeated with one byte
// changed (often near its end), and runs of one byte value. The searcher's
// own anchors flooded, and near copies that differ in a byte other than the
// anchors, make it move its second anchor, in a buffer long enough for the
// misses to add up; the same with the byte off chosen anew for each copy
// makes it move again and again.
enum class Hay { Plain, AnchorFlood, Repeats, Uniform, OwnAnchorFlood, NearCopies, ShiftingNearCopies };

const char* HayName(Hay hay) {
    switch (hay) {
        case Hay::Plain: return "plain";
        case Hay::AnchorFlood: return "anchor flood";
        case Hay::Repeats: return "repeats";
        case Hay::Uniform: return "uniform";
        case Hay::OwnAnchorFlood: return "own anchors flooded";
        case Hay::NearCopies: return "near copies";
        case Hay::ShiftingNearCopies: return "near copies, byte off shifting";
    }
    return "?";
}

const Hay kHays[] = {Hay::Plain,          Hay::AnchorFlood, Hay::Repeats,           Hay::Uniform,
                     Hay::OwnAnchorFlood, Hay::NearCopies,  Hay::ShiftingNearCopies};

// The random source of one case.
struct Dice {
    explicit Dice(uint32_t seed) : rng(seed) {}
    bool Chance(int percent) { return static_cast<int>(rng() % 100) < percent; }
    uint8_t Byte() {
        static const uint8_t alphabet[] = {0x00, 0x48, 0xE8, 0x8B};
        return Chance(70) ? alphabet[rng() % 4] : static_cast<uint8_t>(rng());
    }
    std::mt19937 rng;
};

std::vector<PatternByte> RandomPattern(Dice& dice) {
    auto& rng = dice.rng;
    const int shape = static_cast<int>(rng() % 8);
    const size_t length = 1 + rng() % (dice.Chance(20) ? 80 : 24);
    std::vector<PatternByte> pattern;
    for (size_t i = 0; i < length; ++i) {
        if (shape == 0) {
            pattern.push_back(kWildcard);
        } else if (dice.Chance(30) || (shape == 1 && (i == 0 || i + 1 == length))) {
            pattern.push_back(kWildcard);
        } else if (dice.Chance(5)) {
            // A partial mask: some bits of the byte compared, some not.
            const uint8_t mask = static_cast<uint8_t>(rng());
            pattern.push_back(static_cast<PatternByte>(mask << 8 | (dice.Byte() & ~mask & 0xFF)));
        } else {
            pattern.push_back(dice.Byte());
        }
    }
    if (shape == 2) {  // exactly one fixed byte
        for (auto& e : pattern) e = kWildcard;
        pattern[rng() % length] = dice.Byte();
    }
    return pattern;
}

// A copy of the pattern at at: its fixed bits, random ones elsewhere.
void CopyAt(const std::vector<PatternByte>& pattern, std::vector<uint8_t>& bytes, size_t at, Dice& dice) {
    for (size_t i = 0; i < pattern.size(); ++i) {
        const uint8_t mask = static_cast<uint8_t>(pattern[i] >> 8);
        bytes[at + i] = static_cast<uint8_t>((pattern[i] & ~mask & 0xFF) | (dice.rng() & mask));
    }
}

// A haystack of the kind built against pattern, as the searcher with this
// kernel would anchor it.
std::vector<uint8_t> RandomHaystack(Hay hay, const std::vector<PatternByte>& pattern, Kernel kernel, Dice& dice) {
    auto& rng = dice.rng;
    const size_t length = pattern.size();
    std::vector<size_t> fixed;
    for (size_t i = 0; i < length; ++i)
        if (pattern[i] < 0x100) fixed.push_back(i);

    const bool adapting = hay == Hay::OwnAnchorFlood || hay == Hay::NearCopies || hay == Hay::ShiftingNearCopies;
    const size_t size = adapting ? 1000 + rng() % 6000 : dice.Chance(70) ? rng() % 300 : 300 + rng() % 5000;
    std::vector<uint8_t> bytes(size);
    if (hay == Hay::Uniform) {
        const uint8_t fill =
            dice.Chance(50) ? (dice.Chance(50) ? 0x00 : 0xCC) : static_cast<uint8_t>(pattern[rng() % length]);
        std::fill(bytes.begin(), bytes.end(), fill);
    } else {
        for (auto& b : bytes) b = dice.Byte();
    }
    if (hay == Hay::AnchorFlood && !fixed.empty()) {
        const size_t i = fixed[rng() % fixed.size()], j = fixed[rng() % fixed.size()];
        const size_t step = 1 + rng() % 4;
        for (size_t p = 0; p + std::max(i, j) < size; p += step) {
            bytes[p + i] = static_cast<uint8_t>(pattern[i]);
            bytes[p + j] = static_cast<uint8_t>(pattern[j]);
        }
    }
    if (hay == Hay::Repeats) {
        const size_t stride = length + rng() % 3;
        for (size_t at = 0; at + length <= size; at += stride) {
            CopyAt(pattern, bytes, at, dice);
            if (dice.Chance(15)) continue;  // a true match now and then
            const size_t back = 1 + rng() % std::min<size_t>(4, length);
            const size_t i = dice.Chance(60) ? length - back : rng() % length;
            const uint8_t care = static_cast<uint8_t>(~(pattern[i] >> 8));
            bytes[at + i] ^= static_cast<uint8_t>(care & (0u - care));  // its lowest compared bit
        }
    }
    if (hay == Hay::OwnAnchorFlood && !fixed.empty()) {
        const PatternSearcher searcher(pattern, kernel);
        const size_t i = searcher.FirstAnchor(), j = searcher.SecondAnchor();
        const size_t step = 1 + rng() % 3;
        for (size_t p = 0; p + std::max(i, j) < size; p += step) {
            bytes[p + i] = static_cast<uint8_t>(pattern[i]);
            bytes[p + j] = static_cast<uint8_t>(pattern[j]);
        }
    }
    if ((hay == Hay::NearCopies || hay == Hay::ShiftingNearCopies) && fixed.size() > 2) {
        const PatternSearcher searcher(pattern, kernel);
        std::vector<size_t> others;
        for (size_t i : fixed)
            if (i != searcher.FirstAnchor() && i != searcher.SecondAnchor()) others.push_back(i);
        const size_t off = others[rng() % others.size()];
        const size_t stride = length + rng() % 3;
        for (size_t at = 0; at + length <= size; at += stride) {
            CopyAt(pattern, bytes, at, dice);
            if (dice.Chance(3)) continue;  // a true match now and then
            bytes[at + (hay == Hay::NearCopies ? off : others[rng() % others.size()])] ^= 0x01;
        }
    }
    return bytes;
}

// Up to four copies, near the ends of the buffer as often as anywhere else.
void PlantCopies(const std::vector<PatternByte>& pattern, std::vector<uint8_t>& bytes, Dice& dice) {
    const size_t length = pattern.size(), size = bytes.size();
    const int plants = size >= length ? static_cast<int>(dice.rng() % 5) : 0;
    for (int p = 0; p < plants; ++p) {
        size_t at = dice.rng() % (size - length + 1);
        if (dice.Chance(25)) at = 0;
        if (dice.Chance(25)) at = size - length;
        CopyAt(pattern, bytes, at, dice);
    }
}

// Copies of the pattern are planted on top of every haystack.
TEST_P(PatternSearcherKernel, FindsExactlyWhatTheLiteralScanFinds) {
    for (Hay hay : kHays) {
        for (uint32_t seed = 1; seed <= 3000; ++seed) {
            Dice dice(seed);
            const std::vector<PatternByte> pattern = RandomPattern(dice);
            std::vector<uint8_t> bytes = RandomHaystack(hay, pattern, GetParam(), dice);
            PlantCopies(pattern, bytes, dice);
            const size_t size = bytes.size();
            SCOPED_TRACE(std::string(HayName(hay)) + " haystack, seed " + std::to_string(seed) + ", size " +
                         std::to_string(size) + ", pattern " + Describe(pattern));
            const uint8_t* data = buffer.Place(bytes);
            ASSERT_EQ(SearcherOffsets(pattern, GetParam(), data, size), LiteralOffsets(pattern, data, size));
        }
    }
}

class PatternSetKernel : public PatternSearcherKernel {};

// Several random patterns at a time (now and then more than the buckets of
// one pass), the haystack built against the first (or flooded with its
// fingerprint), copies of each planted on top; some wanted, some not. Each wanted one gets what the literal scan
// finds, and one not wanted gets nothing.
TEST_P(PatternSetKernel, FindsForEachWantedPatternWhatTheLiteralScanFinds) {
    for (Hay hay : kHays) {
        for (uint32_t seed = 1; seed <= 600; ++seed) {
            Dice dice(seed);
            const size_t count = dice.Chance(10) ? 9 + dice.rng() % 3 : 1 + dice.rng() % 6;
            std::vector<std::vector<PatternByte>> patterns;
            for (size_t i = 0; i < count; ++i) patterns.push_back(RandomPattern(dice));
            std::vector<uint8_t> bytes = RandomHaystack(hay, patterns[0], GetParam(), dice);
            const PatternSet set(patterns, GetParam());
            // The first pattern's fingerprint all over, so that its pattern
            // is soon searched alone.
            if (const size_t f = set.FingerprintOffset(0); f != SIZE_MAX && dice.Chance(30)) {
                const size_t step = 1 + dice.rng() % 3;
                for (size_t p = 0; p + f + 1 < bytes.size(); p += step) {
                    bytes[p + f] = static_cast<uint8_t>(patterns[0][f]);
                    bytes[p + f + 1] = static_cast<uint8_t>(patterns[0][f + 1]);
                }
            }
            for (const auto& pattern : patterns) PlantCopies(pattern, bytes, dice);
            const uint32_t wanted = dice.Chance(60) ? 0xFFFFFFFFu : static_cast<uint32_t>(dice.rng());
            const size_t size = bytes.size();
            const uint8_t* data = buffer.Place(bytes);

            std::vector<std::vector<uintptr_t>> matches(count);
            set.Scan(data, size, wanted, matches);
            for (size_t i = 0; i < count; ++i) {
                SCOPED_TRACE(std::string(HayName(hay)) + " haystack, seed " + std::to_string(seed) + ", size " +
                             std::to_string(size) + ", pattern " + std::to_string(i) + " " + Describe(patterns[i]));
                std::vector<size_t> found;
                for (uintptr_t m : matches[i]) found.push_back(m - reinterpret_cast<uintptr_t>(data));
                const std::vector<size_t> expected =
                    (wanted >> i & 1) != 0 ? LiteralOffsets(patterns[i], data, size) : std::vector<size_t>{};
                ASSERT_EQ(found, expected);
            }
        }
    }
}

// A pattern with no two adjacent fixed bytes is searched alone, a cache-sized
// block at a time: matches that end on a block's last byte, straddle the seam
// or start right after it are each found once, as are the fingerprinted
// pattern's, and nothing past the buffer's end is read.
TEST_P(PatternSetKernel, MatchesAtTheBlocksSeamsAreFoundOnce) {
    constexpr size_t kBlock = size_t{1} << 20;
    const size_t size = 4 * kBlock + 64;
    GuardedBuffer big(size);
    ASSERT_TRUE(big.Ok());
    std::vector<uint8_t> bytes(size, 0xCC);
    const std::vector<std::vector<PatternByte>> patterns = {ParsePattern("AA BB CC DD"),
                                                            ParsePattern("AA ?? BB ?? CC ?? DD")};
    const std::vector<uint8_t> plain = {0xAA, 0xBB, 0xCC, 0xDD}, spread = {0xAA, 0, 0xBB, 0, 0xCC, 0, 0xDD};
    for (size_t at : {kBlock - 7, 2 * kBlock - 3, 3 * kBlock, size - 7})
        std::copy(spread.begin(), spread.end(), bytes.begin() + at);
    for (size_t at : {kBlock, 3 * kBlock - 4, 4 * kBlock - 2, size - 12})
        std::copy(plain.begin(), plain.end(), bytes.begin() + at);
    const uint8_t* data = big.Place(bytes);
    ExpectEachFoundAsTheLiteralScanFinds(patterns, GetParam(), data, size, {4, 4});
}

// Blocks of near copies of a pattern: its fingerprint's candidates all fail,
// so it is moved and then searched alone, from within the first block on;
// the matches planted at the seams, of it and of a pattern still looked for
// by fingerprint, are each found once.
TEST_P(PatternSetKernel, APatternWhoseFingerprintIsFloodedIsStillFoundAcrossBlocks) {
    constexpr size_t kBlock = size_t{1} << 20;
    const size_t size = 3 * kBlock + 64;
    GuardedBuffer big(size);
    ASSERT_TRUE(big.Ok());
    std::vector<uint8_t> bytes(size);
    const uint8_t nearCopy[] = {0xAA, 0xBB, 0xCC, 0xDD, 0xEF};
    for (size_t at = 0; at < size; ++at) bytes[at] = nearCopy[at % 5];
    const std::vector<std::vector<PatternByte>> patterns = {ParsePattern("AA BB CC DD EE"), ParsePattern("12 34 56")};
    for (size_t at : {size_t{100}, kBlock - 5, 2 * kBlock - 2, 2 * kBlock + 600, size - 5})
        std::copy_n(std::vector<uint8_t>{0xAA, 0xBB, 0xCC, 0xDD, 0xEE}.begin(), 5, bytes.begin() + at);
    for (size_t at : {size_t{300}, kBlock, 3 * kBlock - 1, size - 20})
        std::copy_n(std::vector<uint8_t>{0x12, 0x34, 0x56}.begin(), 3, bytes.begin() + at);
    const uint8_t* data = big.Place(bytes);
    ExpectEachFoundAsTheLiteralScanFinds(patterns, GetParam(), data, size, {5, 4});
}

struct EdgeCase {
    const char* name;
    const char* pattern;
    size_t size;  // bytes of filler (0xCC) before the plants go in
    // Offset and bytes, written in order, so a later plant may overwrite part of an earlier one.
    // Each must end within size, because the copy does not check: three bytes at 497 just fill
    // 500.
    std::vector<std::pair<size_t, std::vector<uint8_t>>> plants;
    std::vector<size_t> expected;
};

void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

// Small buffers run the byte-by-byte tail only; from 64 bytes plus the anchor
// offset on, the vector pass runs too, so each situation comes in both sizes.
const EdgeCase kEdgeCases[] = {
    {"MatchAtVeryStartSmall", "3E 78 C2", 10, {{0, {0x3E, 0x78, 0xC2}}}, {0}},
    {"MatchAtVeryStartLarge", "3E 78 C2", 500, {{0, {0x3E, 0x78, 0xC2}}}, {0}},
    {"MatchAtVeryEndSmall", "3E 78 C2", 10, {{7, {0x3E, 0x78, 0xC2}}}, {7}},
    {"MatchAtVeryEndLarge", "3E 78 C2", 500, {{497, {0x3E, 0x78, 0xC2}}}, {497}},
    {"MatchEndingOneByteShortOfTheEnd", "3E 78 C2", 500, {{496, {0x3E, 0x78, 0xC2}}}, {496}},
    {"BufferShorterThanPattern", "3E 78 C2", 2, {{0, {0x3E, 0x78}}}, {}},
    {"EmptyBuffer", "3E", 0, {}, {}},
    {"EmptyPattern", "", 100, {}, {}},
    {"AllWildcardsMatchEverywhere", "?? ?? ??", 5, {}, {0, 1, 2}},
    {"AllWildcardsLongerThanBuffer", "?? ?? ??", 2, {}, {}},
    {"OneFixedByte", "?? 3E ??", 200, {{0, {0x3E}}, {100, {0x3E}}, {199, {0x3E}}}, {99}},
    {"TrailingWildcardsMustFitSmall", "3E ?? ?? ??", 10, {{6, {0x3E}}, {7, {0x3E}}}, {6}},
    {"TrailingWildcardsMustFitLarge", "3E ?? ?? ??", 300, {{296, {0x3E}}, {297, {0x3E}}}, {296}},
    {"LeadingWildcardsMustFit", "?? ?? ?? 3E 78", 300, {{1, {0x3E, 0x78}}, {3, {0x3E, 0x78}}}, {0}},
    {"AnchorsAtBothEnds", "3E CC CC CC CC CC CC CC CC 78", 300, {{0, {0x3E}}, {9, {0x78}}, {290, {0x3E}}, {299, {0x78}}}, {0, 290}},
    {"AnchorsAtTheFrontWithCommonBytesAfter", "3E 78 00 00 00 00 00 00", 300,
     {{292, {0x3E, 0x78, 0, 0, 0, 0, 0, 0}}, {10, {0x3E, 0x78, 0, 0, 0, 0, 0, 1}}}, {292}},
    {"AnchorsAtTheBackWithCommonBytesBefore", "00 00 00 00 00 00 3E 78", 300,
     {{0, {0, 0, 0, 0, 0, 0, 0x3E, 0x78}}, {50, {0, 1, 0, 0, 0, 0, 0x3E, 0x78}}}, {0}},
    {"OverlappingMatchesSmall", "AA AA", 3, {{0, {0xAA, 0xAA, 0xAA}}}, {0, 1}},
    {"OverlappingMatchesLarge", "AA AA", 300, {{130, {0xAA, 0xAA, 0xAA}}}, {130, 131}},
    {"MatchesEitherSideOfAGroupBoundary", "3E 78", 300, {{62, {0x3E, 0x78, 0x3E, 0x78}}, {127, {0x3E, 0x78}}}, {62, 64, 127}},
    {"PatternLongerThanAGroup",
     "3E 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
     "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
     "00 00 00 00 00 00 00 00 78",
     300, {{0, std::vector<uint8_t>(73, 0)}, {0, {0x3E}}, {72, {0x78}}, {200, {0x3E}}, {272, {0x78}}}, {0}},
    // The buffer holds the pattern exactly once over; the anchors sit where a
    // start one byte later would put them, so that start must not be read.
    {"PatternLongerThanAGroupThatJustFits",
     "?? 3E 78 "
     "?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? "
     "?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? "
     "?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? "
     "?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? "
     "?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ",
     128, {{2, {0x3E, 0x78}}}, {}},
};

class PatternSearcherEdge : public testing::TestWithParam<std::tuple<EdgeCase, Kernel>> {};

TEST_P(PatternSearcherEdge, GivesTheExpectedMatches) {
    const auto& [c, kernel] = GetParam();
    if (!PatternSearcher::Supports(kernel)) GTEST_SKIP() << "this processor has no " << KernelName(kernel);
    // Sized for the case, so the data again ends at the upper guard page. For the empty buffer,
    // any read at the pointer faults.
    GuardedBuffer buffer(c.size);
    ASSERT_TRUE(buffer.Ok());
    std::vector<uint8_t> bytes(c.size, 0xCC);
    for (const auto& [at, plant] : c.plants) std::copy(plant.begin(), plant.end(), bytes.begin() + at);
    const uint8_t* data = buffer.Place(bytes);
    const auto pattern = ParsePattern(c.pattern);
    EXPECT_EQ(SearcherOffsets(pattern, kernel, data, c.size), c.expected);
    EXPECT_EQ(LiteralOffsets(pattern, data, c.size), c.expected) << "the case itself is wrong";
}

// Joins the row's name and the kernel's, as in "EmptyBufferSse2", so each combination gets a
// distinct test name.
std::string EdgeName(const testing::TestParamInfo<std::tuple<EdgeCase, Kernel>>& info) {
    return std::string(std::get<0>(info.param).name) + KernelName(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Kernels, PatternSearcherKernel, testing::ValuesIn(kKernels),
                         [](const testing::TestParamInfo<Kernel>& info) { return KernelName(info.param); });
INSTANTIATE_TEST_SUITE_P(Kernels, PatternSetKernel, testing::ValuesIn(kKernels),
                         [](const testing::TestParamInfo<Kernel>& info) { return KernelName(info.param); });
INSTANTIATE_TEST_SUITE_P(Cases, PatternSearcherEdge,
                         testing::Combine(testing::ValuesIn(kEdgeCases), testing::ValuesIn(kKernels)), EdgeName);

TEST(PatternSearcherChoice, RunsTheKernelAskedForAndNeverOneTheProcessorLacks) {
    EXPECT_TRUE(PatternSearcher::Supports(Kernel::Sse2));
    EXPECT_TRUE(PatternSearcher::Supports(Kernel::Best));
    const auto pattern = ParsePattern("48 8D AC 24");
    const Kernel avx2 = PatternSearcher::Supports(Kernel::Avx2) ? Kernel::Avx2 : Kernel::Sse2;
    const Kernel avx512 = PatternSearcher::Supports(Kernel::Avx512) ? Kernel::Avx512 : avx2;
    EXPECT_EQ(PatternSearcher(pattern, Kernel::Sse2).KernelInUse(), Kernel::Sse2);
    EXPECT_EQ(PatternSearcher(pattern, Kernel::Avx2).KernelInUse(), avx2);
    EXPECT_EQ(PatternSearcher(pattern, Kernel::Avx512).KernelInUse(), avx512);
    EXPECT_EQ(PatternSearcher(pattern).KernelInUse(), avx512);
    // A buffer too large for the cache gets the AVX2 pass, unless a pass was
    // asked for.
    const Kernel large = avx512 == Kernel::Avx512 ? Kernel::Avx2 : avx512;
    EXPECT_EQ(PatternSearcher(pattern).KernelFor(PatternSearcher::kLargeScan - 1), avx512);
    EXPECT_EQ(PatternSearcher(pattern).KernelFor(PatternSearcher::kLargeScan), large);
    EXPECT_EQ(PatternSearcher(pattern, Kernel::Avx512).KernelFor(PatternSearcher::kLargeScan), avx512);
    // The set has no SSE2 pass of its own: each pattern is searched alone.
    EXPECT_EQ(PatternSet({pattern}, Kernel::Sse2).KernelInUse(), Kernel::Sse2);
    EXPECT_EQ(PatternSet({pattern}, Kernel::Avx2).KernelInUse(), avx2);
    EXPECT_EQ(PatternSet({pattern}).KernelInUse(), avx512);
}

}  // namespace

}  // namespace qm
