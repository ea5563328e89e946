#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "ConfigTestSupport.h"
#include "config/Settings.h"
#include "config/SettingsLoad.h"
#include "expr/DistanceEvaluator.h"

namespace qm {

using configtest::Fields;

namespace {

constexpr const char* kCannotRead = "Cannot read config file.";
// The line after it, with %F for the file's full path.
constexpr const char* kNotFound = "%F not found";
// The reason line for a number key whose value is no finite float.
std::string BadNumber(const std::string& key, const std::string& value, bool beyondRange = false) {
    return "%F is rejected as a whole because of " + key + " = \"" + value + "\"" +
           (beyondRange ? ", a number beyond the range of a float" : ", which is not a finite number");
}

// A warning of the load, as the log gives it.
std::string Warn(const std::string& text) { return "Settings warning: " + text; }

std::string BadLine(int number, const std::string& text) {
    return "%F is rejected as a whole because of line " + std::to_string(number) + ": \"" + text +
           "\" is neither a [section], a key = value line nor a ; comment";
}
std::string LongLine(int number, const std::string& start) {
    return "%F is rejected as a whole because of line " + std::to_string(number) +
           ", which is longer than 198 characters, the most the INI reader takes on one line (\"" + start + "...\")";
}

// One case: the files read by successive loads (nullopt: no file at all), and
// what settings and the log hold after the last of them.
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
    {"NoFile", {std::nullopt}, {}, {kCannotRead, kNotFound}},
    {"EmptyFile", {""}, {.speedZ = 1.0f}, {}},
    {"CommentsOnly", {"; a comment\n# another\n\n   \n"}, {.speedZ = 1.0f}, {}},
    {"EveryKey", {kFull}, kFullFields, {}},
    {"CrLfLines", {"[common]\r\nfov-multiplier = 1.5\r\ndistance = 2*d\r\n"},
     {.fov = 1.5f, .speedZ = 1.0f, .distance = "2*d"}, {}},
    {"ColonSeparator", {"[common]\nfov-multiplier: 1.5\n"}, {.fov = 1.5f, .speedZ = 1.0f}, {}},
    {"KeyRemovedKeepsEarlierValue",
     {"[common]\nfov-multiplier = 2\ny-offset = 0.5\n", "[common]\ny-offset = 1\n"},
     {.fov = 2.0f, .yOffset = 1.0f, .speedZ = 1.0f}, {}},
    {"MissingFileLaterKeepsEarlierValues", {kFull, std::nullopt}, kFullFields, {kCannotRead, kNotFound}},
    {"KeyInOtherSectionIgnored", {"fov-multiplier = 3\n[free-aim]\nfov-multiplier = 2\n"},
     {.speedZ = 1.0f},
     {Warn("line 1: fov-multiplier comes before any [section], so it is ignored: it belongs in [common]"),
      Warn("line 3: [free-aim] fov-multiplier is ignored: fov-multiplier belongs in [common]")}},
    {"UnknownSectionsAndKeysNamedInOneLine",
     {"[Camera]\nzoom = 2\nspeed = 1\n[common]\nfov-multipler = 2\ny-offset = 1\n[pivot]\nSpeed-Multiplier-Y = 3\n"},
     {.yOffset = 1.0f, .speedZ = 1.0f},
     {Warn("line 1: [camera] is not a Quillmoor section, so its keys are ignored (the sections are [common], "
           "[free-aim], [lock-on], [pivot] and [keys])"),
      Warn("line 5: [common] fov-multipler is not a Quillmoor setting and is ignored (a typo of fov-multiplier?)"),
      Warn("line 8: [pivot] speed-multiplier-y is not a Quillmoor setting and is ignored (a typo of "
           "speed-multiplier-z?)")}},
    {"SpeedZFollowsSpeed", {"[pivot]\nspeed-multiplier = 2\n"}, {.speed = 2.0f, .speedZ = 2.0f}, {}},
    // Left out, it follows every later speed-multiplier, as after a restart.
    {"SpeedZFollowsLaterSpeed", {"[pivot]\nspeed-multiplier = 2\n", "[pivot]\nspeed-multiplier = 3\n"},
     {.speed = 3.0f, .speedZ = 3.0f}, {}},
    {"SpeedZZeroFollowsLaterSpeed",
     {"[pivot]\nspeed-multiplier = 2\nspeed-multiplier-z = 0\n", "[pivot]\nspeed-multiplier = 3\n"},
     {.speed = 3.0f, .speedZ = 3.0f}, {}},
    {"SpeedZZero", {"[pivot]\nspeed-multiplier = 2\nspeed-multiplier-z = 0\n"},
     {.speed = 2.0f, .speedZ = 2.0f}, {}},
    {"SpeedZNegative", {"[pivot]\nspeed-multiplier = 2\nspeed-multiplier-z = -4\n"},
     {.speed = 2.0f, .speedZ = 2.0f}, {}},
    // A NaN is no longer a way to say "the same": 0 is, and NaN rejects the file.
    {"SpeedZNanRejectsTheFile",
     {"[pivot]\nspeed-multiplier-z = 4\n", "[pivot]\nspeed-multiplier = 2\nspeed-multiplier-z = nan\n"},
     {.speedZ = 4.0f}, {kCannotRead, BadNumber("[pivot] speed-multiplier-z", "nan")}},
    // No number at all is a missing value: the earlier 4 is kept and counts.
    {"SpeedZTextAfterPositive",
     {"[pivot]\nspeed-multiplier-z = 4\n", "[pivot]\nspeed-multiplier = 2\nspeed-multiplier-z = abc\n"},
     {.speed = 2.0f, .speedZ = 4.0f},
     {Warn("line 3: [pivot] speed-multiplier-z = \"abc\" holds no number: the setting keeps the value it had")}},
    {"SpeedZOfSameLoad", {"[pivot]\nspeed-multiplier = 2\nspeed-multiplier-z = 0.5\n"},
     {.speed = 2.0f, .speedZ = 0.5f}, {}},
    {"Capitals", {"[Common]\nFOV-Multiplier = 1.5\n[PIVOT]\nSpeed-Multiplier = 2\n"},
     {.fov = 1.5f, .speed = 2.0f, .speedZ = 2.0f}, {}},
    {"ValueWithoutNumberKeepsCurrent", {"[common]\nfov-multiplier = 2\n", "[common]\nfov-multiplier = abc\n"},
     {.fov = 2.0f, .speedZ = 1.0f},
     {Warn("line 2: [common] fov-multiplier = \"abc\" holds no number: the setting keeps the value it had")}},
    {"EmptyValueKeepsCurrent", {"[common]\nfov-multiplier = 2\n", "[common]\nfov-multiplier =\n"},
     {.fov = 2.0f, .speedZ = 1.0f},
     {Warn("line 2: [common] fov-multiplier has no value: the setting keeps the value it had (built in: 1)")}},
    {"TrailingTextIgnored", {"[common]\nfov-multiplier = 1.5x\n"}, {.fov = 1.5f, .speedZ = 1.0f},
     {Warn("line 2: [common] fov-multiplier = \"1.5x\" is read as 1.5 (only the leading number counts)")}},
    {"InlineComment", {"[common]\nfov-multiplier = 1.5 ; wider\ndistance = 2*d ; twice\n"},
     {.fov = 1.5f, .speedZ = 1.0f, .distance = "2*d"}, {}},
    {"HexFloat", {"[common]\nfov-multiplier = 0x1.8p0\n"}, {.fov = 1.5f, .speedZ = 1.0f}, {}},
    {"TinyReadsAsZero", {"[common]\ny-offset = 1e-50\n[free-aim]\nx-offset = -1e-400\n"},
     {.xOffset = -0.0f, .yOffset = 0.0f, .speedZ = 1.0f}, {}},
    {"LargestFloat", {"[common]\nfov-multiplier = 3.4028234e38\n"},
     {.fov = std::numeric_limits<float>::max(), .speedZ = 1.0f},
     {Warn("line 2: [common] fov-multiplier = 3.40282e+38: did you mean a multiplier? 3.40282e+38 makes the field "
           "of view 3.40282e+38 times the game's (1 keeps the game's, 1.2 is a fifth more)")}},
    // A value that is not a finite float would reach the camera as it is:
    // it rejects the whole file, like a bad line, and an earlier load stays.
    {"InfinityRejectsTheFile", {kFull, "[common]\ny-offset = 3\n[free-aim]\nx-offset = -inf\n"}, kFullFields,
     {kCannotRead, BadNumber("[free-aim] x-offset", "-inf")}},
    {"NanRejectsTheFile", {"[common]\nfov-multiplier = 2\n[lock-on]\nx-offset-multiplier = NaN\n"}, {},
     {kCannotRead, BadNumber("[lock-on] x-offset-multiplier", "NaN")}},
    {"BeyondFloatRangeRejectsTheFile", {"[common]\nfov-multiplier = 1e39\n"}, {},
     {kCannotRead, BadNumber("[common] fov-multiplier", "1e39", true)}},
    {"NegativeBeyondFloatRangeRejectsTheFile", {"[pivot]\nspeed-multiplier = -0x1p200\n"}, {},
     {kCannotRead, BadNumber("[pivot] speed-multiplier", "-0x1p200", true)}},
    {"BeyondDoubleRangeRejectsTheFile", {"[pivot]\nspeed-multiplier-z = 1e400\n"}, {},
     {kCannotRead, BadNumber("[pivot] speed-multiplier-z", "1e400", true)}},
    // Only the first number of a repeated key counts, so a later NaN is text.
    {"RepeatedKeyLaterNanIgnored", {"[common]\nfov-multiplier = 2\nfov-multiplier = nan\n"},
     {.fov = 2.0f, .speedZ = 1.0f},
     {Warn("line 3: [common] fov-multiplier is given more than once (first on line 2): its values are joined with "
           "a line break and only the first number counts")}},
    {"EmptyDistance", {"[common]\ndistance =\n"}, {.speedZ = 1.0f, .distance = ""},
     {"Distance expression does not compile: [string \"dist\"]:1: unexpected symbol near '<eof>'; it is empty: "
      "write d for the game's own distance"}},
    {"StrayWordRejectsWholeFile", {"[common]\nfov-multiplier = 2\nstray\ny-offset = 1\n"}, {},
     {kCannotRead, BadLine(3, "stray")}},
    {"StrayWordKeepsEarlierLoad", {kFull, "[common]\nfov-multiplier = 9\n[pivot\n"}, kFullFields,
     {kCannotRead, BadLine(3, "[pivot")}},
    {"Utf16Rejected", {std::string("\xFF\xFE[\0c\0o\0m\0m\0o\0n\0]\0\n\0", 20)}, {},
     {kCannotRead,
      "%F is rejected as a whole because of its encoding: it is saved as UTF-16 (Notepad's \"Unicode\"), which the "
      "INI reader cannot read; save it as UTF-8"}},
    {"RepeatedDistanceJoined", {"[common]\ndistance = d\ndistance = * 2\n"},
     {.speedZ = 1.0f, .distance = "d\n* 2"},
     {Warn("line 3: [common] distance is given more than once (first on line 2): its values are joined with a line "
           "break")}},
    {"IndentedContinuationJoined", {"[common]\ndistance = math.max(d,\n    4)\n"},
     {.speedZ = 1.0f, .distance = "math.max(d,\n4)"}, {}},
    // An indented key line continues the value before it; it is no key.
    {"IndentedKeyIsContinuation", {"[common]\ndistance = d\n  fov-multiplier = 2\n"},
     {.speedZ = 1.0f, .distance = "d\nfov-multiplier = 2"},
     {Warn("line 3 is indented, so it continues the value above ([common] distance): \"fov-multiplier = 2\" is no "
           "key of its own; remove the blanks at its start to make it one"),
      "Distance expression does not compile: [string \"dist\"]:2: '=' expected near '-'"}},
    {"RepeatedFloatFirstCounts", {"[common]\nfov-multiplier = 2\nfov-multiplier = 3\n"},
     {.fov = 2.0f, .speedZ = 1.0f},
     {Warn("line 3: [common] fov-multiplier is given more than once (first on line 2): its values are joined with "
           "a line break and only the first number counts")}},
    {"Line198Whole", {"[common]\n" + kLine198 + "\n"},
     {.speedZ = 1.0f, .distance = kLine198.substr(11)}, {}},
    {"LongLineRejectsWholeFile", {"[common]\nfov-multiplier = 2\n" + kLine250 + "\n"}, {},
     {kCannotRead, LongLine(3, kLine250.substr(0, 60))}},
    // The inih at hand drops the rest of an over-long line and counts the
    // line as bad, so a cut expression is never stored, even where the rest
    // would read as a key line of its own.
    {"Line199Rejected", {"[common]\nfov-multiplier = 2\n" + kLine199 + "\n"}, {},
     {kCannotRead, LongLine(3, kLine199.substr(0, 60))}},
    {"LongLineRestLooksLikeKey", {"[common]\n" + kLine199 + "+pitch*0 -- note: 1\n"}, {},
     {kCannotRead, LongLine(2, kLine199.substr(0, 60))}},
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
        LoadSettings(path);
    }
    configtest::ExpectFields(c.expected);
    std::vector<std::string> expected = c.log;
    for (auto& line : expected)
        if (const size_t at = line.find("%F"); at != std::string::npos) line.replace(at, 2, path);
    EXPECT_EQ(sandbox.LogMessagesBesidesSummary(), expected);
    // A load that applied the file ends with the values in force, one line.
    const bool applied = c.log.empty() || c.log[0] != kCannotRead;
    EXPECT_EQ(sandbox.SummaryCount(), applied ? 1u : 0u);
    if (applied) EXPECT_EQ(sandbox.LogMessages().back().rfind(configtest::Sandbox::kSummaryStart, 0), 0u);
}

using ConfigLoadSummary = configtest::SettingsTest;

// A folder in the file's place cannot be opened on Windows (natively it
// reads as an empty file, so the verdict is asked for directly).
TEST_F(ConfigLoadSummary, AFolderInTheFilesPlaceIsNamedAsSuch) {
    const std::string folder = sandbox.Path("Quillmoor.ini");
    std::filesystem::create_directories(folder);
    const Verdict result = VerdictOf(folder, -1);
    EXPECT_EQ(result.outcome, Verdict::Outcome::kNotOpened);
    EXPECT_EQ(FailureText(folder, result), folder + " is a folder, not a settings file");
    // Held by another program, or without the right to read it.
    EXPECT_EQ(VerdictOf(sandbox.Write("held.ini", ""), -1).reason,
              "cannot be opened: another program may hold it, or it may not be readable");
}

// The line after a successful load: the file by its full path and every
// value now in force, whatever the file gave and whatever it left as it was.
TEST_F(ConfigLoadSummary, NamesTheFileAndEveryValueInForce) {
    struct Step {
        std::string file, summary;
    };
    const Step steps[] = {
        {kFull,
         "[common] fov-multiplier = 1.5, y-offset = 0.25, distance = 2*d, distance-multiplier = 1, toggle-key = (none); [free-aim] x-offset = "
         "-0.75; [lock-on] x-offset-multiplier = 0.5; [pivot] speed-multiplier = 2, speed-multiplier-z = 3; [keys] fov-up = (none), fov-down = (none), fov-step = 1.05, distance-out = (none), distance-in = (none), "
         "distance-step = 1.05, reset = (none), save = (none)"},
        // Keys left out keep the earlier values; a text over two lines is
        // shown on one.
        {"[common]\ndistance = math.max(d,\n  4)\ntoggle-key = f7\nfov-multiplier = 0x1.8p1\n",
         "[common] fov-multiplier = 3, y-offset = 0.25, distance = math.max(d, 4), distance-multiplier = 1, toggle-key = F7; [free-aim] "
         "x-offset = -0.75; [lock-on] x-offset-multiplier = 0.5; [pivot] speed-multiplier = 2, speed-multiplier-z = 3; [keys] fov-up = (none), fov-down = (none), fov-step = 1.05, distance-out = (none), distance-in = (none), "
         "distance-step = 1.05, reset = (none), save = (none)"},
        // An empty text does not compile: it is not what the camera runs.
        {"[common]\ndistance =\n[pivot]\nspeed-multiplier-z = 0\n",
         "[common] fov-multiplier = 3, y-offset = 0.25, distance = does not compile: the game's own distance is used, "
         "distance-multiplier = 1, toggle-key = F7; [free-aim] x-offset = "
         "-0.75; [lock-on] x-offset-multiplier = 0.5; [pivot] speed-multiplier = 2, speed-multiplier-z = 2; [keys] fov-up = (none), fov-down = (none), fov-step = 1.05, distance-out = (none), distance-in = (none), "
         "distance-step = 1.05, reset = (none), save = (none)"},
    };
    const std::string path = sandbox.Path("Quillmoor.ini");
    for (const Step& step : steps) {
        SCOPED_TRACE(step.file);
        sandbox.Write("Quillmoor.ini", step.file);
        sandbox.Write("Quillmoor.log", "");
        LoadSettings(path);
        ASSERT_FALSE(sandbox.LogMessages().empty());
        EXPECT_EQ(sandbox.LogMessages().back(), "Settings in force from " + path + ": " + step.summary);
    }
}

// A distance text of many continuation lines is in force whole, and the
// summary shows its first 300 characters on one line, with how many more.
TEST_F(ConfigLoadSummary, ALongDistanceTextIsShownCut) {
    std::string file = "[common]\ndistance = d\n", text = "d";
    for (int i = 0; i < 100; ++i) {
        file += "  + 0 * d\n";
        text += "\n+ 0 * d";
    }
    const std::string path = sandbox.Write("Quillmoor.ini", file);
    LoadSettings(path);
    EXPECT_EQ(CopyDistance(), text);
    ASSERT_FALSE(sandbox.LogMessages().empty());
    const std::string summary = sandbox.LogMessages().back();
    const std::string shown = OneLine(text).substr(0, 300) + "... (" + std::to_string(text.size() - 300) +
                              " more characters), ";
    EXPECT_NE(summary.find("distance = " + shown), std::string::npos) << summary;
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfigLoad, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<LoadCase>& info) { return info.param.name; });

using ConfigLoadVersion = configtest::SettingsTest;

// A new text gets a new evaluator, whose state starts without the globals of
// the one before; an unchanged text, and a rejected file, keep the one in
// force with its globals. Each text counts its evaluations in k.
TEST_F(ConfigLoadVersion, MovesOnlyWhenTheTextChanges) {
    const std::string path = sandbox.Path("Quillmoor.ini");
    struct Step {
        const char* file;
        float count;  // what the evaluation after the load gives
    };
    const Step steps[] = {
        {"[common]\ndistance = (k or 0) + 1; k = out\n", 1.0f},
        {"[common]\ndistance = (k or 0) + 1; k = out\nfov-multiplier = 3\n", 2.0f},
        {"[common]\nfov-multiplier = 4\n", 3.0f},
        {"[common]\ndistance = (k or 10) + 1; k = out\nstray\n", 4.0f},
        {"[common]\ndistance = (k or 10) + 1; k = out\n", 11.0f},
        {"[common]\ndistance = (k or 0) + 1; k = out\n", 1.0f},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.file);
        sandbox.Write("Quillmoor.ini", step.file);
        LoadSettings(path);
        EXPECT_EQ(settings.Read()->distance->Evaluate(1.0f, 0.0f), step.count);
    }
}

// What the settings task and the preview are told about a load: the outcome,
// the line at fault and a reason quoting it, and no change for anything but a
// loaded file.
TEST_F(ConfigLoadVersion, ResultSaysWhatCameOfTheFile) {
    using Outcome = Verdict::Outcome;
    struct Case {
        const char* name;
        std::optional<std::string> file;
        Outcome outcome;
        int line;
        std::string reason;
    } cases[] = {
        {"loaded", "[common]\nfov-multiplier = 2\n", Outcome::kAccepted, 0, ""},
        {"empty", "", Outcome::kAccepted, 0, ""},
        {"missing", std::nullopt, Outcome::kNotOpened, 0, "not found"},
        // No line of it explains UTF-16 text, and quoting one would print NULs.
        {"utf16", std::string("\xFF\xFE[\0c\0]\0\r\0\n\0", 12), Outcome::kRejected, 0,
         "its encoding: it is saved as UTF-16 (Notepad's \"Unicode\"), which the INI reader cannot read; save it as "
         "UTF-8"},
        {"stray word", "[common]\nfov-multiplier = 2\nfov\n", Outcome::kRejected, 3,
         "line 3: \"fov\" is neither a [section], a key = value line nor a ; comment"},
        // The mark inih skips is not quoted, nor the CR of a Windows line end.
        {"marked first line", "\xEF\xBB\xBFstray\r\n[common]\r\n", Outcome::kRejected, 1,
         "line 1: \"stray\" is neither a [section], a key = value line nor a ; comment"},
        {"tab in the line", "[common]\n\tx\n", Outcome::kRejected, 2,
         "line 2: \"\\tx\" is neither a [section], a key = value line nor a ; comment"},
        {"infinite", "[common]\nfov-multiplier = 2\n[free-aim]\nx-offset = inf ; far\n", Outcome::kRejected, 0,
         "[free-aim] x-offset = \"inf\", which is not a finite number"},
        {"nan", "[Pivot]\nSpeed-Multiplier = -nan\n", Outcome::kRejected, 0,
         "[pivot] speed-multiplier = \"-nan\", which is not a finite number"},
        {"out of range", "[common]\nfov-multiplier = 1e39x\n", Outcome::kRejected, 0,
         "[common] fov-multiplier = \"1e39x\", a number beyond the range of a float"},
        {"too long", "[common]\n" + kLine199 + "\n", Outcome::kRejected, 2,
         "line 2, which is longer than 198 characters, the most the INI reader takes on one line (\"" +
             kLine199.substr(0, 60) + "...\")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RestoreBuiltIns();
        const std::string path = c.file ? sandbox.Write("result.ini", *c.file) : sandbox.Path("none.ini");
        const Verdict result = TryLoadSettings(path);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.Accepted(), c.outcome == Outcome::kAccepted);
        EXPECT_EQ(result.line, c.line);
        EXPECT_EQ(result.reason, c.reason);
        EXPECT_EQ(settings.Read()->fovMultiplier, c.outcome == Outcome::kAccepted && c.file->size() ? 2.0f : 1.0f);
        // The load leaves the failure lines to its caller.
        EXPECT_EQ(sandbox.LogMessagesBesidesSummary(), std::vector<std::string>{});
        sandbox.Write("Quillmoor.log", "");
    }
}

// Another module in the game may switch the process's C locale to one whose
// decimal point is a comma; the settings must read the same all the same.
class ConfigLoadCommaLocale : public configtest::SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        // Built here from the locales package's source, so the test needs no
        // locale generated on the machine.
        const std::string dir = sandbox.Path("locales");
        std::filesystem::create_directories(dir);
        const std::string command =
            "localedef -i de_DE -f UTF-8 '" + dir + "/de_DE.UTF-8' >'" + dir + "/localedef.log' 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0)
            << "localedef (Debian package locales) could not build de_DE.UTF-8; see " << dir << "/localedef.log";
        const char* previous = std::getenv("LOCPATH");
        savedLocPath = previous ? previous : "";
        hadLocPath = previous != nullptr;
        setenv("LOCPATH", dir.c_str(), 1);
        ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
        // The premise: the C runtime itself now reads 1.5 as 1.
        ASSERT_EQ(std::strtof("1.5", nullptr), 1.0f);
    }
    void TearDown() override {
        std::setlocale(LC_ALL, "C");
        if (hadLocPath)
            setenv("LOCPATH", savedLocPath.c_str(), 1);
        else
            unsetenv("LOCPATH");
        SettingsTest::TearDown();
    }
    std::string savedLocPath;
    bool hadLocPath = false;
};

TEST_F(ConfigLoadCommaLocale, APointIsStillTheDecimalPoint) {
    sandbox.Write("Quillmoor.ini",
                  "[common]\nfov-multiplier = 1.5\ny-offset = 2,75\n[free-aim]\nx-offset = -0x1.8p-1\n"
                  "[lock-on]\nx-offset-multiplier = 2.5e-1\n[pivot]\nspeed-multiplier = 1.25\n");
    LoadSettings(sandbox.Path("Quillmoor.ini"));
    // "2,75" reads as far as the comma, as it does in the C locale.
    configtest::ExpectFields({.fov = 1.5f, .xOffset = -0.75f, .xOffsetMultiplier = 0.25f, .yOffset = 2.0f,
                              .speed = 1.25f, .speedZ = 1.25f});
}

// The same for the numbers of an expression that are ours to read: tonumber
// and a string left in out (Lua's own reading, PUC Lua's strtod, now stops at
// the point). Arithmetic on a string stays Lua's, as README says.
TEST_F(ConfigLoadCommaLocale, AnExpressionsNumbersInStringsReadWithAPoint) {
    struct Case {
        const char* text;
        float expected;
    } cases[] = {
        {"tonumber('1.5') * d", 3.0f},      {"tonumber(' -2.5e1 ') + d", -23.0f}, {"tonumber('1.5', 10) + d", 3.5f},
        {"'0.75'", 0.75f},                  {"tonumber('0x10')", 16.0f},          {"tonumber('abc') == nil and d", 2.0f},
        {"tonumber('1.5x') == nil and d", 2.0f}, {"d * 1.5", 3.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        DistanceEvaluator evaluator(c.text);
        EXPECT_EQ(evaluator.Evaluate(2.0f, 0.0f), c.expected);
        EXPECT_FALSE(evaluator.LastOutcome().failed) << evaluator.LastOutcome().message;
    }
}

}  // namespace

}  // namespace qm
