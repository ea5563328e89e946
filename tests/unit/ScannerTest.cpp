#include <gtest/gtest.h>

#include <memory>

#include "HookTestSupport.h"
#include "scan/PatternSearcher.h"

namespace qm {

using namespace hooktest;

namespace {

const size_t P = 4096;  // one page; the cases below assume it
// Address space that is set aside but has no memory behind it, so its protection says nothing
// about whether it can be read.
constexpr uint32_t kReserve = 0x2000;

// Offsets from the image's base, with end one past the last byte. The defaults describe committed
// code that can be read and executed, so a case spells out only what departs from that.
struct RegionSpec {
    size_t begin, end;
    uint32_t protect = 0x20;
    uint32_t state = os::kMemCommit;
    // False gives the region a different allocation base, as memory next to the image but not part
    // of it would have.
    bool ofImage = true;
};

struct ScanCase {
    const char* name;
    std::vector<RegionSpec> regions;
    std::vector<std::pair<size_t, std::string>> bytes;
    std::string pattern;
    // Match starts as offsets, in ascending order whatever the order of writing:
    // TwoMatchesInOneRegion writes at 200 first and expects 100, 200.
    std::vector<size_t> found;
    std::vector<size_t> searched;  // region begins that get a "Searching region" line
    std::vector<size_t> denied;    // pages made inaccessible after the bytes are written
};

// ctest lists cases by name rather than by their bytes.
void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

const ScanCase kScanCases[] = {
    {"MatchEndingOnRegionsLastByte", {{0, P}}, {{P - 3, "AA BB CC"}}, "AA BB CC", {P - 3}, {0}, {}},
    {"RegionShorterThanPattern", {{0, 2}, {2, P}}, {{0, "AA BB CC"}}, "AA BB CC", {}, {0, 2}, {}},
    {"NoMatchAcrossTwoRegions", {{0, P}, {P, 2 * P}}, {{P - 2, "AA BB CC"}}, "AA BB CC", {}, {0, P}, {}},
    {"TwoMatchesInOneRegion", {{0, P}}, {{200, "AA BB"}, {100, "AA BB"}}, "AA BB", {100, 200}, {0}, {}},
    {"FirstRegionWithAMatchEndsTheWalk",
     {{0, P}, {P, 2 * P}, {2 * P, 3 * P}},
     {{P + 10, "AA BB"}, {2 * P + 10, "AA BB"}},
     "AA BB",
     {P + 10},
     {0, P},
     {}},
    {"LeadingWildcardNeedsItsByte",
     {{0, P}, {P, 2 * P}},
     {{P, "AA BB"}, {P + 50, "AA BB"}},
     "?? AA BB",
     {P + 49},
     {0, P},
     {}},
    {"TrailingWildcardNeedsItsByte",
     {{0, P}, {P, 2 * P}},
     {{P - 2, "AA BB"}, {P + 50, "AA BB"}},
     "AA BB ??",
     {P + 50},
     {0, P},
     {}},
    {"OtherAllocationPassedOver",
     {{0, P, 0x20, os::kMemCommit, false}, {P, 2 * P}},
     {{10, "AA BB"}, {P + 20, "AA BB"}},
     "AA BB",
     {P + 20},
     {P},
     {}},
    {"ReservedPassedOverUnread", {{0, P, 0x20, kReserve}, {P, 2 * P}}, {{P + 20, "AA BB"}}, "AA BB", {P + 20}, {P}, {0}},
    {"NoProtectionPassedOverUnread", {{0, P, 0x000}, {P, 2 * P}}, {{P + 20, "AA BB"}}, "AA BB", {P + 20}, {P}, {0}},
    {"NoAccessLoggedNeverRead", {{0, P, 0x01}, {P, 2 * P}}, {{P + 20, "AA BB"}}, "AA BB", {P + 20}, {0, P}, {0}},
    {"GuardLoggedNeverRead", {{0, P, 0x104}, {P, 2 * P}}, {{P + 20, "AA BB"}}, "AA BB", {P + 20}, {0, P}, {0}},
    {"ExecuteOnlyLoggedNeverRead", {{0, P, 0x10}, {P, 2 * P}}, {{P + 20, "AA BB"}}, "AA BB", {P + 20}, {0, P}, {0}},
    // A searcher that strays past its region faults on the page after it.
    {"ReadableBeforeNoAccess", {{0, P}, {P, 2 * P, 0x01}}, {{P - 2, "AA BB"}}, "AA BB", {P - 2}, {0}, {1}},
    {"NotInTheImage", {{0, P}, {P, 2 * P}}, {}, "AA BB", {}, {0, P}, {}},
};

// A world of the table: the case's bytes written into image, its pages denied
// and its regions declared as the host's.
class ScanWorld : public HookWorld, public ::testing::WithParamInterface<ScanCase> {
protected:
    void DeclareWorld(const ScanCase& c, Pages& image) {
        const uintptr_t base = image.Address(0);
        for (auto& [offset, hex] : c.bytes) image.Write(offset, Hex(hex));
        for (size_t page : c.denied) image.Deny(page);
        std::vector<os::Region> regions;
        for (auto& r : c.regions)
            regions.push_back(Region(base + r.begin, r.end - r.begin, r.ofImage ? base : base ^ 0x40000000,
                                     r.protect, r.state));
        DeclareHost(base, image.size, regions);
    }
};

class ScanTest : public ScanWorld {};

TEST_P(ScanTest, FindsOnlyInTheFirstReadableImageRegionWithAMatch) {
    ASSERT_EQ(PageSize(), P);
    const ScanCase& c = GetParam();
    Pages image(3);
    const uintptr_t base = image.Address(0);
    DeclareWorld(c, image);

    const auto matches = FindPattern(ParsePattern(c.pattern));

    std::vector<uintptr_t> expected;
    std::vector<std::string> foundLines, searchedBases;
    for (size_t off : c.found) {
        expected.push_back(base + off);
        foundLines.push_back("Found signature at " + Ptr(base + off));
    }
    for (size_t off : c.searched) searchedBases.push_back(Ptr(base + off));
    EXPECT_EQ(matches, expected);
    EXPECT_EQ(LogLinesStarting("Found signature at "), foundLines);
    std::vector<std::string> logged;
    for (auto& line : LogLinesStarting("Searching region: ")) {
        const auto rest = line.substr(std::string("Searching region: ").size());
        logged.push_back(rest.substr(0, rest.find(' ')));
    }
    EXPECT_EQ(logged, searchedBases);
    if (c.found.empty()) EXPECT_EQ(LogLines().back(), "End of process memory.");
}

INSTANTIATE_TEST_SUITE_P(Regions, ScanTest, ::testing::ValuesIn(kScanCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The installation's one walk for every signature: in each world of the
// table above, each pattern's report is line for line the log FindPattern
// writes for it alone, and gives the same matches. The patterns are found in
// different regions or never, one is empty, and the walk goes on past the
// first pattern's region for the others.
class ImageSearchTest : public ScanWorld {};

TEST_P(ImageSearchTest, EachReportIsWhatTheSearchAloneLogs) {
    ASSERT_EQ(PageSize(), P);
    const ScanCase& c = GetParam();
    Pages image(3);
    image.Write(2 * P + 100, Hex("77 66 55"));
    DeclareWorld(c, image);

    const std::vector<std::string> texts = {c.pattern, "77 66 55", "AA BB", "", "?? AA BB ??", "12 34 56"};
    std::vector<std::vector<PatternByte>> patterns;
    std::vector<std::vector<uintptr_t>> alone;
    std::vector<std::vector<std::string>> aloneLines;
    for (const std::string& text : texts) {
        patterns.push_back(ParsePattern(text));
        std::ofstream(logFileName, std::ios::trunc).flush();
        alone.push_back(FindPattern(patterns.back()));
        aloneLines.push_back(LogLines());
    }

    const ImageSearch search(patterns);
    for (size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        std::ofstream(logFileName, std::ios::trunc).flush();
        EXPECT_EQ(search.Report(i), alone[i]);
        EXPECT_EQ(LogLines(), aloneLines[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(Regions, ImageSearchTest, ::testing::ValuesIn(kScanCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Between the walk's first and second look at the regions, the image's
// first page becomes no-access, as another party may do at any moment.
void TakeTheFirstPageAwayAtTheSecondQuery(Pages& image) {
    const uintptr_t base = image.Address(0);
    // The fake copies the callback for each query, so the count lives apart.
    auto queries = std::make_shared<int>(0);
    fakeos::BeforeQueryRegion([&image, base, queries](uintptr_t) {
        if (++*queries != 2) return;
        image.Deny(0);
        fakeos::SetRegions({Region(base, P, base, os::kPageNoAccess), Region(base + P, 2 * P, base)});
    });
}

class ImageSearchWalk : public HookWorld {};

// Once every pattern is found the walk ends: the regions after the last one
// found in are never asked about, let alone read.
TEST_F(ImageSearchWalk, EndsOnceEveryPatternIsFound) {
    Pages image(4);
    const uintptr_t base = image.Address(0);
    image.Write(10, Hex("AA BB"));
    image.Write(P + 10, Hex("CC DD"));
    image.Deny(2);
    DeclareHost(base, image.size,
                {Region(base, P, base), Region(base + P, P, base), Region(base + 2 * P, 2 * P, base)});
    std::vector<uintptr_t> asked;
    fakeos::BeforeQueryRegion([&](uintptr_t at) { asked.push_back(at); });

    const ImageSearch search({ParsePattern("AA BB"), ParsePattern("CC DD")});

    for (uintptr_t at : asked) EXPECT_LT(at, base + 2 * P);
    EXPECT_EQ(search.Report(0), std::vector<uintptr_t>{base + 10});
    EXPECT_EQ(search.Report(1), std::vector<uintptr_t>{base + P + 10});
}

// A page taken away after the walk asked about its region is passed over
// once for all the patterns searched there, and each one's report says so.
TEST_F(ImageSearchWalk, APageTakenAwayIsSaidInEveryReportThatSearchedThere) {
    Pages image(3);
    const uintptr_t base = image.Address(0);
    image.Write(10, Hex("AA BB"));
    image.Write(P + 20, Hex("AA BB"));
    image.Write(2 * P + 20, Hex("CC DD"));
    DeclareHost(base, image.size, {Region(base, 3 * P, base)});
    TakeTheFirstPageAwayAtTheSecondQuery(image);

    const ImageSearch search({ParsePattern("AA BB"), ParsePattern("CC DD")});

    const std::string passedOver =
        "Part of region " + Ptr(base) + " could not be read when searched and was passed over.";
    EXPECT_EQ(search.Report(0), std::vector<uintptr_t>{base + P + 20});
    EXPECT_EQ(search.Report(1), std::vector<uintptr_t>{base + 2 * P + 20});
    EXPECT_EQ(LogLinesStarting("Part of region"), (std::vector<std::string>{passedOver, passedOver}));
}

class ScannerPieces : public HookWorld {};

// Regions are read a piece at a time: a match across the pieces' seam is
// found, and found once.
TEST_F(ScannerPieces, AMatchAtThePiecesSeamIsFoundOnce) {
    // Has to agree with the size of the scanner's own pieces; otherwise the positions below may
    // miss the seam and the test would prove nothing.
    constexpr size_t kPiece = size_t{1} << 20;
    // 256 pages for the first piece and two more, so the second piece has room for both a match at
    // its start and the one at offset 100.
    Pages image(kPiece / P + 2);
    const uintptr_t base = image.Address(0);
    DeclareHost(base, image.size, {Region(base, image.size, base)});
    // Ending on the first piece's last byte, straddling the seam, starting on
    // the second piece's first byte.
    for (size_t at : {kPiece - 4, kPiece - 2, kPiece}) {
        SCOPED_TRACE(at);
        // Wipes the match of the previous round, which would otherwise be found again.
        std::memset(image.base, 0xCC, image.size);
        image.Write(at, Hex("AA BB CC DD"));
        image.Write(kPiece + 100, Hex("AA BB CC DD"));
        // The exact list also rules out duplicates: a match reported by both pieces would make
        // three addresses. The second one shows that the search goes on beyond the seam.
        EXPECT_EQ(FindPattern(ParsePattern("AA BB CC DD")),
                  (std::vector<uintptr_t>{base + at, base + kPiece + 100}));
    }
    EXPECT_TRUE(LogLinesStarting("Part of region").empty());
}

// A protection layer may take a page away after the walk asked about the
// region: the page is asked about again before it is read and passed over
// (really no-access here, so a read would crash the test), the rest is
// searched, and the log says that something was left out.
TEST_F(ScannerPieces, APageTakenAwayDuringTheWalkIsPassedOverAndSaid) {
    Pages image(3);
    const uintptr_t base = image.Address(0);
    image.Write(10, Hex("AA BB"));
    image.Write(P + 20, Hex("AA BB"));
    DeclareHost(base, image.size, {Region(base, 3 * P, base)});
    TakeTheFirstPageAwayAtTheSecondQuery(image);

    const auto matches = FindPattern(ParsePattern("AA BB"));

    EXPECT_EQ(matches, std::vector<uintptr_t>{base + P + 20});
    EXPECT_EQ(LogLinesStarting("Part of region"),
              std::vector<std::string>{"Part of region " + Ptr(base) +
                                       " could not be read when searched and was passed over."});
}

class ScannerLog : public HookWorld {};

TEST_F(ScannerLog, WritesEveryStepExactly) {
    Pages image(1);
    const uintptr_t base = image.Address(0);
    image.Write(40, Hex("E8 12 0F"));
    // Longer than the log's limit for a path: the 99 characters kept are "C:\" and 96 of the 120
    // letters, so the file name is cut off.
    const std::string path = "C:\\" + std::string(120, 'd') + "\\host.exe";
    DeclareHost(base, P, {Region(base, P, base)}, path);

    FindPattern(ParsePattern("E8 ?? 0F"));

    const std::vector<std::string> expected = {
        "Search pattern: e8 ?? 0f ",
        "Searching region: " + Ptr(base) + " 4096 " + path.substr(0, 99),
        "Found signature at " + Ptr(base + 40),
    };
    EXPECT_EQ(LogLines(), expected);
}

TEST_F(ScannerLog, EchoesEachElementFollowedByABlank) {
    const std::pair<const char*, const char*> cases[] = {
        {"05", "Search pattern: 05 "},
        {"E8 ???????? 48 8b CE", "Search pattern: e8 ?? ?? ?? ?? 48 8b ce "},
        {"", "Search pattern: "},
    };
    // Without a module base there is no region to walk, yet the pattern must still be echoed
    // first.
    fakeos::FailEnumProcessModules(true);
    for (auto& [text, line] : cases) {
        SCOPED_TRACE(text);
        // Empties the log so that the first line belongs to this case and not to an earlier one.
        std::ofstream(logFileName, std::ios::trunc).flush();
        EXPECT_TRUE(FindPattern(ParsePattern(text)).empty());
        ASSERT_FALSE(LogLines().empty());
        EXPECT_EQ(LogLines().front(), line);
    }
}

TEST_F(ScannerLog, RegionSizeIsPrintedAsA32BitSignedNumber) {
    // The size 0x80001000 is 2147487744, beyond a signed 32-bit number; less 4294967296 it becomes
    // the -2147479552 expected below.
    const uintptr_t base = 0x7ff600000000;
    // Never read: it is declared no-access, so no memory need back it.
    DeclareHost(base, 0x80001000, {Region(base, 0x80001000, base, os::kPageNoAccess)});

    EXPECT_TRUE(FindPattern(ParsePattern("AA")).empty());

    EXPECT_EQ(LogLinesStarting("Searching region: "),
              std::vector<std::string>{"Searching region: " + Ptr(base) + " -2147479552 C:\\Games\\Host\\host.exe"});
}

class ScannerWalk : public HookWorld {};

TEST_F(ScannerWalk, WithoutABaseReadsNothingAndAsksAgainNextTime) {
    Pages image(1);
    const uintptr_t base = image.Address(0);
    image.Write(0, Hex("AA BB"));
    DeclareHost(base, P, {Region(base, P, base)});
    fakeos::FailEnumProcessModules(true);

    EXPECT_EQ(GetMainModuleBase(), 0u);
    EXPECT_TRUE(FindPattern(ParsePattern("AA BB")).empty());
    EXPECT_TRUE(LogLinesStarting("Searching region").empty());
    EXPECT_EQ(LogLines().back(), "End of process memory.");

    // The same search now succeeds, so the earlier failure was not cached as an answer.
    fakeos::FailEnumProcessModules(false);
    EXPECT_EQ(FindPattern(ParsePattern("AA BB")), std::vector<uintptr_t>{base});
}

TEST_F(ScannerWalk, BaseIsCachedOnceFound) {
    // The module listed first is taken as the host, so the order of these two calls matters.
    fakeos::AddModule(reinterpret_cast<void*>(0x140000000), 0x140000000, 0x1000, "host.exe");
    fakeos::AddModule(reinterpret_cast<void*>(0x180000000), 0x180000000, 0x1000, "other.dll");
    EXPECT_EQ(GetMainModuleBase(), 0x140000000u);
    // Removes the fake modules, so the next answer can come only from the cache; once that is
    // forgotten too, the base is 0.
    fakeos::Reset();
    EXPECT_EQ(GetMainModuleBase(), 0x140000000u);
    detail::ForgetHostImage();
    EXPECT_EQ(GetMainModuleBase(), 0u);
}

TEST_F(ScannerWalk, FailedQueryEndsTheWalkWithItsCode) {
    Pages image(2);
    const uintptr_t base = image.Address(0);
    // The match lies on the page whose query fails, so an empty result shows that the walk stopped
    // there.
    image.Write(P + 4, Hex("AA BB"));
    DeclareHost(base, 2 * P, {Region(base, P, base), Region(base + P, P, base)});
    fakeos::FailQueryAt(base + P, 998);

    EXPECT_TRUE(FindPattern(ParsePattern("AA BB")).empty());
    EXPECT_EQ(LogLines().back(), "VirtualQuery error: 998.");
}

TEST_F(ScannerWalk, RegionReachingTheTopOfTheAddressSpaceEndsTheWalk) {
    Pages image(1);
    const uintptr_t base = image.Address(0);
    const uintptr_t above = base + P;
    // Its end wraps to 0: taken literally, the walk would start over forever.
    fakeos::AddModule(reinterpret_cast<void*>(base), base, P, "host.exe");
    // The unsigned subtraction gives the distance to the top of the address space. For above =
    // 0x7f0000001000 it is 0xffff80fffffff000, and the sum of the two wraps to 0. The region has
    // another allocation base, so it is not read although no memory backs it.
    fakeos::SetRegions({Region(base, P, base), Region(above, 0 - above, 0x1000, 0x04)}, UINTPTR_MAX);

    EXPECT_TRUE(FindPattern(ParsePattern("AA BB")).empty());
    EXPECT_EQ(LogLines().back(), "End of process memory.");
    EXPECT_LT(fakeos::QueryCount(), 10);
}

TEST(ReadableProtection, OnlyPagesWithAReadRightAndNoGuard) {
    // The 0x100 guard bit makes 0x02, 0x04 and 0x20 unreadable, whereas 0x200 and 0x400 leave the
    // answer to the low bits.
    const std::pair<uint32_t, bool> cases[] = {
        {0x00, false}, {0x01, false}, {0x02, true},  {0x04, true},  {0x08, true},  {0x10, false}, {0x20, true},
        {0x40, true},  {0x80, true},  {0x102, false}, {0x104, false}, {0x120, false}, {0x204, true}, {0x420, true},
    };
    for (auto [protect, readable] : cases) {
        SCOPED_TRACE(protect);
        EXPECT_EQ(IsReadableProtection(protect), readable);
    }
}

class Readable : public HookWorld {};

TEST_F(Readable, EveryByteOfTheRangeMustBeInCommittedReadableMemory) {
    Pages pages(4);
    const uintptr_t a = pages.Address(0);
    pages.Deny(1);
    // The fifth region exists only in the description, one page beyond the four real ones, and
    // anything after it counts as free.
    fakeos::SetRegions({Region(a, P, a, 0x04), Region(a + P, P, a, 0x01), Region(a + 2 * P, P, a, 0x20),
                        Region(a + 3 * P, P, a, 0x02), Region(a + 4 * P, P, a, 0x04, kReserve)});
    // The edges are exact: a + P - 5 with length 5 ends on a + P - 1, still inside. An empty range
    // is readable even at a no-access address, as there is no byte to refuse. UINTPTR_MAX - 1 plus
    // 4 wraps to 2, which must not pass for a range that ends early.
    const struct {
        const char* name;
        uintptr_t address;
        size_t length;
        bool readable;
    } cases[] = {
        {"inside one region", a + 10, 14, true},
        {"ends on a region's last byte", a + P - 5, 5, true},
        {"runs into no-access", a + P - 2, 5, false},
        {"starts in no-access", a + P, 1, false},
        {"spans two readable regions", a + 3 * P - 2, 5, true},
        {"runs into reserved", a + 4 * P - 1, 2, false},
        {"free memory", a + 6 * P, 1, false},
        {"empty range", a + P, 0, true},
        {"wraps around", UINTPTR_MAX - 1, 4, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsReadable(c.address, c.length), c.readable);
    }
}

}  // namespace

}  // namespace qm
