#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ConfigTestSupport.h"
#include "config/Settings.h"
#include "expr/DistanceEvaluator.h"
#include "config/SettingsLoad.h"
#include "expr/DistanceChunk.h"

namespace qm {

namespace {

struct CheckCase {
    const char* name;
    std::string text;
    std::optional<std::string> error;  // none: compiles
};

void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }

// Compiling is all the check does: texts that fail only when run (nil, a call
// of something missing) are the evaluator's business and pass here.
const std::vector<CheckCase> kChecks = {
    {"BuiltIn", "d", std::nullopt},
    {"Scaled", "2*d", std::nullopt},
    {"Clamped", "math.max(d, 4)", std::nullopt},
    {"PitchDependent", "d + pitch * 0.5", std::nullopt},
    {"FurtherStatements", "d; n = (n or 0) + 1", std::nullopt},
    {"RunsNotCompiles", "nil + missing()", std::nullopt},
    {"MultiLine", "math.max(d,\n4)", std::nullopt},
    {"TrailingOperator", "d*", "[string \"dist\"]:1: unexpected symbol near '<eof>'"},
    {"Empty", "", "[string \"dist\"]:1: unexpected symbol near '<eof>'"},
    {"SecondLine", "d\n)", "[string \"dist\"]:2: unexpected symbol near ')'"},
    {"UnfinishedString", "'abc", "[string \"dist\"]:1: unfinished string near '<eof>'"},
};

class ConfigDistanceCheck : public testing::TestWithParam<CheckCase> {};

TEST_P(ConfigDistanceCheck, GivesLuasMessageForTextsThatDoNotCompile) {
    const Verdict verdict = DistanceEvaluator(GetParam().text).Compiled();
    EXPECT_EQ(verdict.Accepted() ? std::nullopt : std::optional<std::string>(verdict.reason), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfigDistanceCheck, testing::ValuesIn(kChecks),
                         [](const testing::TestParamInfo<CheckCase>& info) { return info.param.name; });

using ConfigDistanceCheckLog = configtest::SettingsTest;

// Every successful load checks its text, changed or not, so each save of a
// broken file tells the player again; the text is stored all the same.
TEST_F(ConfigDistanceCheckLog, EachGoodLoadReportsABrokenTextOnce) {
    const std::string path = sandbox.Write("Quillmoor.ini", "[common]\ndistance = d*\n");
    LoadSettings(path);
    EXPECT_EQ(CopyDistance(), "d*");
    LoadSettings(path);
    sandbox.Write("Quillmoor.ini", "[common]\ndistance = 2*d\n");
    LoadSettings(path);
    sandbox.Write("Quillmoor.ini", "[common]\ndistance = d*\nstray\n");
    LoadSettings(path);
    const std::string line = "Distance expression does not compile: [string \"dist\"]:1: unexpected symbol near '<eof>'";
    EXPECT_EQ(sandbox.LogMessagesBesidesSummary(),
              (std::vector<std::string>{line, line, "Cannot read config file.",
                                        path + " is rejected as a whole because of line 3: \"stray\" is neither a "
                                               "[section], a key = value line nor a ; comment"}));
    EXPECT_EQ(CopyDistance(), "2*d");
}

// The log holds one line per message, even when Lua quotes a token that
// spans lines of the expression.
TEST_F(ConfigDistanceCheckLog, MessageStaysOnOneLine) {
    ASSERT_NE(DistanceEvaluator("1 [[first\nsecond]]").Compiled().reason.find('\n'), std::string::npos);
    LoadSettings(sandbox.Write("Quillmoor.ini", "[common]\ndistance = 1 [[first\n  second]]\n"));
    const auto messages = sandbox.LogMessagesBesidesSummary();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0],
              "Distance expression does not compile: [string \"dist\"]:2: unexpected symbol near '[[first second]]'");
}

}  // namespace

}  // namespace qm
