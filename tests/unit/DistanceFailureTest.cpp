// A distance text that does not compile, or that gives no number, gives the
// game's own distance for as long as it fails, never 0 and never the value of
// the text before; the log says so once per text, with the fix where one is
// likely, and "Settings in force" does not list a broken text as in force.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "ConfigTestSupport.h"
#include "config/Settings.h"
#include "config/SettingsLoad.h"
#include "preview/Preview.h"

namespace qm {

namespace {

// One save of the file: its distance text, what the camera gets for each d
// evaluated after it, the lines the log gains from the load and from the
// once-a-second passes that follow, and what "Settings in force" shows.
struct Save {
    std::string distance;
    std::vector<std::pair<float, float>> dAndResult;
    std::vector<std::string> lines;
    std::string inForce;
};

constexpr const char* kInForceStart = "Settings in force from ";

class DistanceFailures : public configtest::SettingsTest {
protected:
    // Loads, evaluates as the camera does, then runs the once-a-second pass
    // three times; gives the log's lines since the last call.
    void Play(const Save& save) {
        SCOPED_TRACE("distance = " + save.distance);
        sandbox.Write("Quillmoor.log", "");
        LoadSettings(sandbox.Write("Quillmoor.ini", "[common]\ndistance = " + save.distance + "\n"));
        for (const auto& [d, expected] : save.dAndResult) {
            const auto current = settings.Read();
            ASSERT_TRUE(current->distance);
            EXPECT_EQ(current->distance->Evaluate(d, 0.25f), expected) << "d = " << d;
        }
        for (int pass = 0; pass < 3; ++pass) LookAfterDistance();

        std::vector<std::string> lines;
        std::string inForce;
        for (const std::string& m : sandbox.LogMessages()) {
            if (m.rfind(kInForceStart, 0) != 0) {
                lines.push_back(m);
                continue;
            }
            const std::string key = "distance = ";
            const size_t at = m.find(key) + key.size();
            inForce = m.substr(at, m.find(", distance-multiplier", at) - at);
        }
        EXPECT_EQ(lines, save.lines);
        EXPECT_EQ(inForce, save.inForce);
    }
};

const std::string kNotCompiled = "does not compile: the game's own distance is used";

}  // namespace

TEST_F(DistanceFailures, TheGamesOwnDistanceWhileATextFailsAndOneLinePerText) {
    const Save saves[] = {
        // A syntax error at the very first load: never 0.
        {"d * (1.5",
         {{3.0f, 3.0f}, {4.0f, 4.0f}},
         {"Distance expression does not compile: [string \"dist\"]:1: ')' expected near '<eof>'"},
         kNotCompiled},
        // Quotes, as other INI files take them: a string, not a number.
        {"\"d*1.5\"",
         {{3.0f, 3.0f}, {5.0f, 5.0f}, {6.0f, 6.0f}},
         {"Distance expression gives the text \"d*1.5\", not a number: write it without quotes; the game's own "
          "distance is used"},
         "\"d*1.5\""},
        {"{d}", {{2.0f, 2.0f}}, {"Distance expression gives a table, not a number; the game's own distance is used"},
         "{d}"},
        {"dd*0 + nil_name",
         {{2.0f, 2.0f}},
         {"Distance expression fails: [string \"dist\"]:1: attempt to perform arithmetic on global 'dd' (a nil "
          "value)"},
         "dd*0 + nil_name"},
        {"nil",
         {{7.0f, 7.0f}},
         {"Distance expression gives nil, not a number: a name that was never set reads as nil (is one misspelt?); "
          "the game's own distance is used"},
         "nil"},
        {"math.max", {{7.0f, 7.0f}},
         {"Distance expression gives a function, not a number: call it, as in math.max(d, 4); the game's own "
          "distance is used"},
         "math.max"},
        // A good text, a broken save, a good save: the good value, the game's
        // own while the save fails (not the value before it), the good one.
        {"d*2", {{3.0f, 6.0f}, {4.0f, 8.0f}}, {}, "d*2"},
        {"d * (1.5",
         {{3.0f, 3.0f}, {9.0f, 9.0f}},
         {"Distance expression does not compile: [string \"dist\"]:1: ')' expected near '<eof>'"},
         kNotCompiled},
        {"d*3", {{3.0f, 9.0f}}, {}, "d*3"},
        // A string that reads as a number is one, as Lua has it.
        {"'2.5'", {{3.0f, 2.5f}}, {}, "'2.5'"},
    };
    for (const Save& save : saves) Play(save);
}

// The same text saved again keeps its evaluator, and the line it gave once.
TEST_F(DistanceFailures, ASaveOfTheSameFailingTextSaysNothingMore) {
    const std::string line =
        "Distance expression gives the text \"d*1.5\", not a number: write it without quotes; the game's own distance "
        "is used";
    Play({"\"d*1.5\"", {{3.0f, 3.0f}}, {line}, "\"d*1.5\""});
    Play({"\"d*1.5\"", {{4.0f, 4.0f}}, {}, "\"d*1.5\""});
    // The preview says it in the log's words, and fails the file.
    std::ostringstream out, err;
    EXPECT_EQ(RunPreview({sandbox.Path("Quillmoor.ini"), "--d", "3", "--pitch", "0"}, out, err), kPreviewBadExpression);
    EXPECT_NE(err.str().find("problem: " + line + " (first at d = 3, pitch = 0)\n"), std::string::npos) << err.str();
    // Text that is no expression gets no fix it would not need.
    Play({"'far'", {{4.0f, 4.0f}},
          {"Distance expression gives the text \"far\", not a number; the game's own distance is used"}, "'far'"});
}

}  // namespace qm
