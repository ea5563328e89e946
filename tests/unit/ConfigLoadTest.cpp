#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "ConfigTestSupport.h"
#include "config/Config.h"
#include "config/ConfigLoad.h"

namespace qm {

using configtest::Fields;

namespace {

constexpr const char* kCannotRead = "Cannot read config file.";

// One case: the files read by successive loads (nullopt: no file at all), and
// what Config and the log hold after the last of them.
struct LoadCase {
    const char* name;
    std::vector<std::optional<std::string>> loads;
    Fields expected;
    std::vector<std::string> log;
};

// "distance = " and an expression that makes the line exactly length
// characters, with no blank at its end for inih to trim.
std::string DistanceLine(size_t length) {
    std::string line = "distance = d";
    while (line.size() + 2 <= length) line += "+0";
    if (line.size() < length) line += "0";
    return line;
}

const std::string kFull =
    "[common]\n"
    "fov-multiplier = 1.5\n"
    "y-offset = 0.25\n"
    "distance = 2*d\n"
    "[free-aim]\n"
    "x-offset = -0.75\n"
    "[lock-on]\n"
    "x-offset-multiplier = 0.5\n"
    "[pivot]\n"
    "speed-multiplier = 2\n"
    "speed-multiplier-z = 3\n";

const Fields kFullFields{1.5f, -0.75f, 0.5f, 0.25f, 2.0f, 3.0f, "2*d"};

// A 198-character line is whole; a longer one (its line feed included, 200
// bytes or more) is cut, and inih counts the cut as a bad line.
const std::string kLine198 = DistanceLine(198);
const std::string kLine199 = DistanceLine(199);
const std::string kLine250 = DistanceLine(250);

const std::vector<LoadCase> kCases = {
    {"NoFile", {std::nullopt}, {}, {kCannotRead}},
    {"EmptyFile", {""}, {.speedZ = 1.0f}, {}},
    {"CommentsOnly", {"; a comment\n# another\n\n   \n"}, {.speedZ = 1.0f}, {}},
    {"EveryKey", {kFull}, kFullFields, {}},
    {"CrLfLines", {"[common]\r\nfov-multiplier = 1.5\r\ndistance = 2*d\r\n"},
     {.fov = 1.5f, .speedZ = 1.0f, .distance = "2*d"}, {}},
    {"ColonSeparator", {"[common]\nfov-multiplier: 1.5\n"}, {.fov = 1.5f, .speedZ = 1.0f}, {}},
    {"KeyRemovedKeepsEarlierValue",
     {"[common]\nfov-multiplier = 2\ny-offset = 0.5\n", "[common]\ny-offset = 1\n"},
     {.fov = 2.0f, .yOffset = 1.0f, .speedZ = 1.0f}, {}},
    {"MissingFileLaterKeepsEarlierValues", {kFull, std::nullopt}, kFullFields, {kCannotRead}},
    {"KeyInOtherSectionIgnored", {"fov-multiplier = 3\n[free-aim]\nfov-multiplier = 2\n"},
     {.speedZ = 1.0f}, {}},
    {"SpeedZFollowsSpeed", {"[pivot]\nspeed-multiplier = 2\n"}, {.speed = 2.0f, .speedZ = 2.0f}, {}},
    {"SpeedZStaysAfterLaterSpeed", {"[pivot]\nspeed-multiplier = 2\n", "[pivot]\nspeed-multiplier = 3\n"},
     {.speed = 3.0f, .speedZ = 2.0f}, {}},
    {"SpeedZZero", {"[pivot]\nspeed-multiplier = 2\nspeed-multiplier-z = 0\n"},
     {.speed = 2.0f, .speedZ = 2.0f}, {}},
    {"SpeedZNegative", {"[pivot]\nspeed-multiplier = 2\nspeed-multiplier-z = -4\n"},
     {.speed = 2.0f, .speedZ = 2.0f}, {}},
    {"SpeedZNanAfterPositive",
     {"[pivot]\nspeed-multiplier-z = 4\n", "[pivot]\nspeed-multiplier = 2\nspeed-multiplier-z = nan\n"},
     {.speed = 2.0f, .speedZ = 2.0f}, {}},
    // No number at all is a missing value: the earlier 4 is kept and counts.
    {"SpeedZTextAfterPositive",
     {"[pivot]\nspeed-multiplier-z = 4\n", "[pivot]\nspeed-multiplier = 2\nspeed-multiplier-z = abc\n"},
     {.speed = 2.0f, .speedZ = 4.0f}, {}},
    {"SpeedZOfSameLoad", {"[pivot]\nspeed-multiplier = 2\nspeed-multiplier-z = 0.5\n"},
     {.speed = 2.0f, .speedZ = 0.5f}, {}},
    {"Capitals", {"[Common]\nFOV-Multiplier = 1.5\n[PIVOT]\nSpeed-Multiplier = 2\n"},
     {.fov = 1.5f, .speed = 2.0f, .speedZ = 2.0f}, {}},
    {"ValueWithoutNumberKeepsCurrent", {"[common]\nfov-multiplier = 2\n", "[common]\nfov-multiplier = abc\n"},
     {.fov = 2.0f, .speedZ = 1.0f}, {}},
    {"EmptyValueKeepsCurrent", {"[common]\nfov-multiplier = 2\n", "[common]\nfov-multiplier =\n"},
     {.fov = 2.0f, .speedZ = 1.0f}, {}},
    {"TrailingTextIgnored", {"[common]\nfov-multiplier = 1.5x\n"}, {.fov = 1.5f, .speedZ = 1.0f}, {}},
    {"InlineComment", {"[common]\nfov-multiplier = 1.5 ; wider\ndistance = 2*d ; twice\n"},
     {.fov = 1.5f, .speedZ = 1.0f, .distance = "2*d"}, {}},
    {"BeyondFloatRange", {"[common]\nfov-multiplier = 1e50\n"},
     {.fov = std::numeric_limits<float>::infinity(), .speedZ = 1.0f}, {}},
    // Whatever strtof reads is a number: hex floats, infinities and NaN too.
    {"HexFloat", {"[common]\nfov-multiplier = 0x1.8p0\n"}, {.fov = 1.5f, .speedZ = 1.0f}, {}},
    {"Infinities", {"[free-aim]\nx-offset = -inf\n[pivot]\nspeed-multiplier-z = Infinity\n"},
     {.xOffset = -std::numeric_limits<float>::infinity(), .speedZ = std::numeric_limits<float>::infinity()}, {}},
    {"NanStored", {"[common]\nfov-multiplier = nan\n"},
     {.fov = std::numeric_limits<float>::quiet_NaN(), .speedZ = 1.0f}, {}},
    {"EmptyDistance", {"[common]\ndistance =\n"}, {.speedZ = 1.0f, .distance = ""},
     {"Distance expression does not compile: [string \"dist\"]:1: unexpected symbol near '<eof>'"}},
    {"StrayWordRejectsWholeFile", {"[common]\nfov-multiplier = 2\nstray\ny-offset = 1\n"}, {}, {kCannotRead}},
    {"StrayWordKeepsEarlierLoad", {kFull, "[common]\nfov-multiplier = 9\n[pivot\n"}, kFullFields, {kCannotRead}},
    {"RepeatedDistanceJoined", {"[common]\ndistance = d\ndistance = * 2\n"},
     {.speedZ = 1.0f, .distance = "d\n* 2"}, {}},
    {"IndentedContinuationJoined", {"[common]\ndistance = math.max(d,\n    4)\n"},
     {.speedZ = 1.0f, .distance = "math.max(d,\n4)"}, {}},
    // An indented key line continues the value before it; it is no key.
    {"IndentedKeyIsContinuation", {"[common]\ndistance = d\n  fov-multiplier = 2\n"},
     {.speedZ = 1.0f, .distance = "d\nfov-multiplier = 2"},
     {"Distance expression does not compile: [string \"dist\"]:2: '=' expected near '-'"}},
    {"RepeatedFloatFirstCounts", {"[common]\nfov-multiplier = 2\nfov-multiplier = 3\n"},
     {.fov = 2.0f, .speedZ = 1.0f}, {}},
    {"Line198Whole", {"[common]\n" + kLine198 + "\n"},
     {.speedZ = 1.0f, .distance = kLine198.substr(11)}, {}},
    {"LongLineRejectsWholeFile", {"[common]\nfov-multiplier = 2\n" + kLine250 + "\n"}, {}, {kCannotRead}},
    // The inih at hand drops the rest of an over-long line and counts the
    // line as bad, so a cut expression is never stored, even where the rest
    // would read as a key line of its own.
    {"Line199Rejected", {"[common]\nfov-multiplier = 2\n" + kLine199 + "\n"}, {}, {kCannotRead}},
    {"LongLineRestLooksLikeKey", {"[common]\n" + kLine199 + "+pitch*0 -- note: 1\n"}, {}, {kCannotRead}},
    {"ByteOrderMark", {"\xEF\xBB\xBF[common]\nfov-multiplier = 1.5\n"}, {.fov = 1.5f, .speedZ = 1.0f}, {}},
};

void PrintTo(const LoadCase& c, std::ostream* out) { *out << c.name; }

class ConfigLoad : public configtest::SettingsTest, public testing::WithParamInterface<LoadCase> {};

TEST_P(ConfigLoad, AppliesFileOrChangesNothing) {
    const LoadCase& c = GetParam();
    const std::string path = sandbox.Path("Quillmoor.ini");
    for (size_t i = 0; i < c.loads.size(); ++i) {
        SCOPED_TRACE("load " + std::to_string(i + 1));
        if (c.loads[i])
            sandbox.Write("Quillmoor.ini", *c.loads[i]);
        else
            sandbox.Remove("Quillmoor.ini");
        // Only the last load's log lines are the case's business.
        if (i + 1 == c.loads.size()) sandbox.Write("Quillmoor.log", "");
        LoadConfig(path);
    }
    configtest::ExpectFields(c.expected);
    EXPECT_EQ(sandbox.LogMessages(), c.log);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfigLoad, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<LoadCase>& info) { return info.param.name; });

class ConfigLoadVersion : public configtest::SettingsTest {
protected:
    uint64_t Version() {
        uint64_t version = 0;
        CopyDistance(&version);
        return version;
    }
};

// The evaluator recompiles when the version moves: it must move with every new
// text, and a rejected file must not move it.
TEST_F(ConfigLoadVersion, MovesOnlyWhenTheTextChanges) {
    const std::string path = sandbox.Path("Quillmoor.ini");
    struct Step {
        const char* file;
        bool moves;
    };
    const Step steps[] = {
        {"[common]\ndistance = 2*d\n", true},
        {"[common]\ndistance = 2*d\nfov-multiplier = 3\n", false},
        {"[common]\nfov-multiplier = 4\n", false},
        {"[common]\ndistance = 3*d\nstray\n", false},
        {"[common]\ndistance = 3*d\n", true},
        {"[common]\ndistance = d\n", true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.file);
        sandbox.Write("Quillmoor.ini", step.file);
        const uint64_t before = Version();
        LoadConfig(path);
        EXPECT_EQ(Version(), step.moves ? before + 1 : before);
    }
    EXPECT_EQ(CopyDistance(), "d");
}

// What the settings task and the preview are told about a load: the outcome,
// the line at fault and a reason quoting it, and no change for anything but a
// loaded file.
TEST_F(ConfigLoadVersion, ResultSaysWhatCameOfTheFile) {
    using Outcome = LoadResult::Outcome;
    struct Case {
        const char* name;
        std::optional<std::string> file;
        Outcome outcome;
        int line;
        std::string reason;
    } cases[] = {
        {"loaded", "[common]\nfov-multiplier = 2\n", Outcome::kLoaded, 0, ""},
        {"empty", "", Outcome::kLoaded, 0, ""},
        {"missing", std::nullopt, Outcome::kNotOpened, 0, "cannot be opened"},
        {"stray word", "[common]\nfov-multiplier = 2\nfov\n", Outcome::kRejected, 3,
         "line 3: \"fov\" is neither a [section], a key = value line nor a ; comment"},
        // The mark inih skips is not quoted, nor the CR of a Windows line end.
        {"marked first line", "\xEF\xBB\xBFstray\r\n[common]\r\n", Outcome::kRejected, 1,
         "line 1: \"stray\" is neither a [section], a key = value line nor a ; comment"},
        {"tab in the line", "[common]\n\tx\n", Outcome::kRejected, 2,
         "line 2: \"\\tx\" is neither a [section], a key = value line nor a ; comment"},
        {"too long", "[common]\n" + kLine199 + "\n", Outcome::kRejected, 2,
         "line 2, which is longer than 198 characters, the most the INI reader takes on one line (\"" +
             kLine199.substr(0, 60) + "...\")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RestoreBuiltIns();
        const std::string path = c.file ? sandbox.Write("result.ini", *c.file) : sandbox.Path("none.ini");
        const LoadResult result = TryLoadConfig(path);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.Loaded(), c.outcome == Outcome::kLoaded);
        EXPECT_EQ(result.line, c.line);
        EXPECT_EQ(result.reason, c.reason);
        EXPECT_EQ(Get(Config.fovMultiplier), c.outcome == Outcome::kLoaded && c.file->size() ? 2.0f : 1.0f);
        // The load leaves the failure line to its caller.
        EXPECT_EQ(sandbox.LogMessages(), std::vector<std::string>{});
    }
}

}  // namespace

}  // namespace qm
