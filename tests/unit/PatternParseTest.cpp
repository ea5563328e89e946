/*
 * Checks how signature text is turned into pattern bytes. Each row of a table gives a text, the
 * bytes ParsePattern must return and the pairs InvalidPairs must report, and one parameterised
 * test runs both functions on it. A second test parses the signatures built in for the host and
 * checks their length, their pairs and the byte their offset points to.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camera/HostCamera.h"
#include "scan/Pattern.h"

namespace qm {

namespace {

constexpr PatternByte W = kWildcard;

struct ParseCase {
    const char* name;
    std::string text;
    std::vector<PatternByte> bytes;
    std::vector<std::string> invalid;
};

// ctest lists cases by name rather than by their bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

// White space never separates bytes; characters are paired across it and a last odd one is
// dropped. "ABC DE F0" reads AB, CD, EF and loses the 0. A question mark in either half makes the
// whole byte a wildcard, so "E8 ? 00" gives E8 and one wildcard from "?0". An invalid pair still
// yields a byte, which keeps later positions in place.
const ParseCase kCases[] = {
    {"Empty", "", {}, {}},
    {"WhiteSpaceOnly", " \t\n\v\f\r", {}, {}},
    {"OneCharacter", "E", {}, {}},
    {"OnePair", "E8", {0xE8}, {}},
    {"CaseDoesNotMatter", "0f 0F aB Ab", {0x0F, 0x0F, 0xAB, 0xAB}, {}},
    {"GroupedDigits", "A0110000", {0xA0, 0x11, 0x00, 0x00}, {}},
    {"PairSplitByBlank", "0 F28", {0x0F, 0x28}, {}},
    {"OddGroupShiftsWhatFollows", "ABC DE F0", {0xAB, 0xCD, 0xEF}, {}},
    {"TrailingCharacterIgnored", "E8 0", {0xE8}, {}},
    {"EveryWhiteSpaceKind", "E8\t00\n11\v22\f33\r44 55", {0xE8, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, {}},
    {"DoubleWildcard", "??", {W}, {}},
    {"WildcardFirst", "?F", {W}, {}},
    {"WildcardSecond", "F?", {W}, {}},
    {"EightWildcardsAreFourBytes", "E8 ???????? 48", {0xE8, W, W, W, W, 0x48}, {}},
    {"LoneWildcardPairsWithNext", "E8 ? 00", {0xE8, W}, {}},
    {"WildcardThenOddDigit", "? E8", {W}, {}},
    {"LeadingDigitReadAlone", "1G", {0x01}, {"1G"}},
    {"NoLeadingDigitReadsZero", "G1 E8", {0x00, 0xE8}, {"G1"}},
    {"SignIsNotADigit", "-1 +F", {0x00, 0x00}, {"-1", "+F"}},
    {"HexPrefixIsNotAByte", "0x", {0x00}, {"0x"}},
    {"BuiltInPivotOffset",
     "4C 8D 8D A0110000 41 0F28 D5 48 8D 95 10140000 48 8B CF E8",
     {0x4C, 0x8D, 0x8D, 0xA0, 0x11, 0x00, 0x00, 0x41, 0x0F, 0x28, 0xD5,
      0x48, 0x8D, 0x95, 0x10, 0x14, 0x00, 0x00, 0x48, 0x8B, 0xCF, 0xE8},
     {}},
};

class ParsePatternTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParsePatternTest, GivesBytesInTextOrder) {
    const ParseCase& c = GetParam();
    EXPECT_EQ(ParsePattern(c.text), c.bytes);
    EXPECT_EQ(InvalidPairs(c.text), c.invalid);
}

// The row names become part of the test names, so they must be unique and free of blanks and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Texts, ParsePatternTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A slip in the parser shifts the pairing and with it the hooked address.
TEST(BuiltInSignatures, OffsetLandsOnTheCallAndEveryPairIsAByte) {
    const host::Signature signatures[] = {host::kScalarInterp, host::kGetInterpResult, host::kPivotOffset,
                                          host::kPivotPosInterp, host::kCameraTick};
    // Matched to the signatures by index, so both arrays and the loop bound have to change
    // together.
    const size_t lengths[] = {27, 33, 22, 27, 21};
    for (size_t i = 0; i < 5; ++i) {
        const auto& s = signatures[i];
        SCOPED_TRACE(s.label);
        const auto bytes = ParsePattern(s.pattern);
        EXPECT_EQ(bytes.size(), lengths[i]);
        EXPECT_TRUE(InvalidPairs(s.pattern).empty());
        // A negative offset means there is no position to check.
        if (s.offset >= 0) {
            // Fatal, because the next line indexes with this offset.
            ASSERT_LT(static_cast<size_t>(s.offset), bytes.size());
            EXPECT_EQ(bytes[s.offset], 0xE8);
        }
    }
}

}  // namespace

}  // namespace qm
