/*
 * Checks ReadNumber text by text against strtof, which supplies both the verdict and the expected
 * bits, so the first table needs no results. Overflows are tested apart with results written by
 * hand, since strtof's return value alone cannot tell 1e39 from inf.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>

#include "ConfigTestSupport.h"
#include "config/Settings.h"
#include "config/Number.h"

namespace qm {

namespace {

// Texts whose reading must be strtof's in the C locale, bit for bit: which
// prefix counts, hex floats, blanks, signs, infinities, NaNs, tiny values.
const char* const kAsStrtof[] = {
    "1.5",       "  1.5",      "\t\n1.5",   "1.5x",        "1.5 ; wider", "-2",        "+2",
    ".5",        "5.",         "1e3",       "1E-3",        "1e",          "1e+",       "0x1.8p0",
    "0X1.8P1",   "0x1A",       "0x.8",      "-0x10",       "0x",          "0xg",       "0x.",
    "inf",       "-Infinity",  "INFx",      "nan",         "-nan",        "nan(123)",  "NaN(",
    "1e-40",     "1e-50",      "-1e-50",    "1e-400",      "3.4028234e38", "0.1",      "16777217",
    "abc",       "",           ".",         "-",           "+-1",         "--1",       " + 1",
    "1,5",       "0,5",
};

class NumberAsStrtof : public testing::TestWithParam<const char*> {};

TEST_P(NumberAsStrtof, ReadsWhatStrtofReadsInTheCLocale) {
    const std::string text = GetParam();
    char* end = nullptr;
    // strtof follows the process locale, so "1,5" gives 1 here only while the C locale a program
    // starts in stays set.
    const float expected = std::strtof(text.c_str(), &end);
    const bool converts = end != text.c_str();

    // No text in the table reads as 42, so an overwritten value shows.
    float value = 42.0f;
    const NumberRead read = ReadNumber(text, value);
    if (!converts) {
        EXPECT_EQ(read, NumberRead::None);
        EXPECT_EQ(value, 42.0f) << "left as it was";
        return;
    }
    // Underflow still counts as a number: "1e-400" reads as 0.
    EXPECT_EQ(read, NumberRead::Number);
    if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(value)) << value;
        EXPECT_EQ(std::signbit(value), std::signbit(expected));
    } else {
        // Comparing bits tells -0 from 0, which == would not: "-1e-50" must keep its sign.
        uint32_t want, got;
        std::memcpy(&want, &expected, 4);
        std::memcpy(&got, &value, 4);
        EXPECT_EQ(got, want) << value << " vs " << expected;
    }
}

// Test names take the index because texts such as "+-1" or "" are not valid in them.
INSTANTIATE_TEST_SUITE_P(Texts, NumberAsStrtof, testing::ValuesIn(kAsStrtof), [](const auto& info) {
    return "T" + std::to_string(info.index);
});

// Beyond the float range at the large end: told apart, with the infinity
// strtof would have given.
TEST(NumberOutOfRange, TooLargeForAFloat) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* text;
        float value;
    };
    // The largest float is about 3.4028235e38, so 3.5e38 is just beyond it; 1e400 exceeds a double
    // too.
    for (const Case& c : {Case{"1e39", inf}, Case{"-1e39", -inf}, Case{"3.5e38", inf}, Case{"1e400", inf},
                          Case{"0x1p200", inf}, Case{"-0x1p9999", -inf}}) {
        SCOPED_TRACE(c.text);
        float value = 0.0f;
        EXPECT_EQ(ReadNumber(c.text, value), NumberRead::OutOfRange);
        EXPECT_EQ(value, c.value);
    }
}

}  // namespace

}  // namespace qm
