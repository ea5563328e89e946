// What a player's INI file holds that the module reads otherwise than they
// meant: each warning must reach the game's log and the preview in the same
// words, from the one function that makes them.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <INIReader.h>

#include "ConfigTestSupport.h"
#include "config/IniWarnings.h"
#include "config/Settings.h"
#include "config/SettingsLoad.h"
#include "preview/Preview.h"

namespace qm {

namespace {

struct WarningCase {
    const char* name;
    std::string ini;
    std::vector<std::string> warnings;
};

void PrintTo(const WarningCase& c, std::ostream* os) { *os << c.name; }

const WarningCase kWarningCases[] = {
    {"DecimalComma", "[common]\nfov-multiplier = 1,5\n",
     {"line 2: [common] fov-multiplier = \"1,5\" is read as 1: a comma ends the number; write 1.5 with a point"}},
    {"QuotedNumber", "[common]\nfov-multiplier = \"1.5\"\n",
     {"line 2: [common] fov-multiplier = \"1.5\" is in quotes, so it holds no number: the setting keeps the value it "
      "had; write it without quotes: fov-multiplier = 1.5"}},
    {"EmptyValue", "[pivot]\nspeed-multiplier =\n",
     {"line 2: [pivot] speed-multiplier has no value: the setting keeps the value it had (built in: 1)"}},
    {"NoNumber", "[lock-on]\nx-offset-multiplier = half\n",
     {"line 2: [lock-on] x-offset-multiplier = \"half\" holds no number: the setting keeps the value it had"}},
    {"TrailingText", "[free-aim]\nx-offset = 0.5m\n",
     {"line 2: [free-aim] x-offset = \"0.5m\" is read as 0.5 (only the leading number counts)"}},
    // The number works by luck; the same habit breaks a distance text.
    {"SemicolonWithoutBlank", "[common]\nfov-multiplier = 1.2; wider\n",
     {"line 2: [common] fov-multiplier = \"1.2; wider\" is read as 1.2: a \";\" starts a comment only after a blank; "
      "write 1.2 ; wider"}},
    {"SemicolonAfterBlankIsAComment", "[common]\nfov-multiplier = 1.2 ; wider\n", {}},
    // The value above takes the line, so the key never reaches the module.
    {"IndentedKeyLine", "[common]\nfov-multiplier = 1.2\n  y-offset = 0.5\n",
     {"line 3 is indented, so it continues the value above ([common] fov-multiplier): \"y-offset = 0.5\" is no key "
      "of its own; remove the blanks at its start to make it one"}},
    {"IndentedExpressionIsNoKey", "[common]\ndistance = math.max(d,\n    4)\n", {}},
    {"KeyInAnotherSection", "[pivot]\nfov-multiplier = 1.2\n",
     {"line 2: [pivot] fov-multiplier is ignored: fov-multiplier belongs in [common]"}},
    {"KeysBeforeAnySection", "distance = d*2\nzoom = 3\n[common]\ny-offset = 1\n",
     {"line 1: distance comes before any [section], so it is ignored: it belongs in [common]",
      "line 2: zoom comes before any [section] and is not a Quillmoor setting; it is ignored"}},
    {"MisspeltKeyAndUnknownSection", "[common]\nfov-multipler = 1.2\ncolour = red\n[camera]\nzoom = 2\nx-offset = 1\n",
     {"line 2: [common] fov-multipler is not a Quillmoor setting and is ignored (a typo of fov-multiplier?)",
      "line 3: [common] colour is not a Quillmoor setting and is ignored (a typo?)",
      "line 4: [camera] is not a Quillmoor section, so its keys are ignored (the sections are [common], [free-aim], "
      "[lock-on], [pivot] and [keys])",
      "line 6: [camera] x-offset is ignored: x-offset belongs in [free-aim]"}},
    {"MisspeltKeyOfAnotherSection", "[pivot]\nfov-multipler = 1.2\n",
     {"line 2: [pivot] fov-multipler is not a Quillmoor setting and is ignored (a typo of fov-multiplier, which "
      "belongs in [common]?)"}},
    {"KeyGivenTwice", "[common]\nfov-multiplier = 1.2\ny-offset = 1\nfov-multiplier = 1.4\nfov-multiplier = 1.6\n",
     {"line 4: [common] fov-multiplier is given more than once (first on line 2): its values are joined with a line "
      "break and only the first number counts"}},
    // Degrees, as many games take the field of view: warned, still applied.
    {"FieldOfViewInDegrees", "[common]\nfov-multiplier = 90\n",
     {"line 2: [common] fov-multiplier = 90: did you mean a multiplier? 90 makes the field of view 90 times the "
      "game's (1 keeps the game's, 1.2 is a fifth more)"}},
    {"FieldOfViewZero", "[common]\nfov-multiplier = 0\n",
     {"line 2: [common] fov-multiplier = 0: did you mean a multiplier? 0 makes the field of view 0 times the game's "
      "(1 keeps the game's, 1.2 is a fifth more)"}},
    {"FieldOfViewNegative", "[common]\nfov-multiplier = -1.2\n",
     {"line 2: [common] fov-multiplier = -1.2: did you mean a multiplier? -1.2 makes the field of view -1.2 times "
      "the game's (1 keeps the game's, 1.2 is a fifth more)"}},
    {"FieldOfViewAtTheEdges", "[common]\nfov-multiplier = 3\n", {}},
    {"FieldOfViewSmallButAbove0", "[common]\nfov-multiplier = 0.05\n", {}},
    // Lua reads out=d*1,5 as out=d*1 and a 5 that goes nowhere.
    {"DistanceDecimalComma", "[common]\ndistance = d*1,5\n",
     {"line 2: [common] distance = \"d*1,5\": 1,5 in the expression is read as two values; write 1.5"}},
    {"DistanceDecimalCommaBeforeMoreStatements", "[common]\ndistance = d*2,25; n = (n or 0) + 1\n",
     {"line 2: [common] distance = \"d*2,25; n = (n or 0) + 1\": 2,25 in the expression is read as two values; "
      "write 2.25"}},
    // Commas that are Lua's own: arguments, table fields, later statements,
    // strings, comments, names.
    {"DistanceCommasOfLuasOwn",
     "[common]\ndistance = math.max(d,1,5) + ({1,2})[1] + #'1,5' + x1,5 --[[1,5]]; a, b = 1,5\n", {}},
    {"ShippedValues", "[common]\nfov-multiplier = 1.0\ny-offset = 0.0\ndistance = d\n[free-aim]\nx-offset = 0.0\n", {}},
};

class IniWarningsTable : public configtest::SettingsTest, public ::testing::WithParamInterface<WarningCase> {
protected:
    // The log's "Settings warning: " lines, without that start.
    std::vector<std::string> LoggedWarnings() const {
        std::vector<std::string> warnings;
        const std::string start = "Settings warning: ";
        for (const std::string& m : sandbox.LogMessages())
            if (m.rfind(start, 0) == 0) warnings.push_back(m.substr(start.size()));
        return warnings;
    }
};

std::vector<std::string> PreviewWarnings(const std::string& path) {
    std::ostringstream out, err;
    RunPreview({path, "--d", "2", "--pitch", "0"}, out, err);
    std::vector<std::string> warnings;
    std::istringstream lines(err.str());
    const std::string start = "warning: ";
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(start, 0) == 0) warnings.push_back(line.substr(start.size()));
    return warnings;
}

}  // namespace

TEST_P(IniWarningsTable, TheLogAndThePreviewGiveTheSameWords) {
    const WarningCase& c = GetParam();
    const std::string path = sandbox.Write("Quillmoor.ini", c.ini);
    const INIReader reader(path);
    ASSERT_EQ(reader.ParseError(), 0);
    EXPECT_EQ(IniWarnings(path, reader), c.warnings);

    LoadSettings(path);
    EXPECT_EQ(LoggedWarnings(), c.warnings) << "in the log";
    // The file's values are applied all the same: a warning refuses nothing.
    EXPECT_EQ(sandbox.SummaryCount(), 1u);

    EXPECT_EQ(PreviewWarnings(path), c.warnings) << "in the preview";
}

INSTANTIATE_TEST_SUITE_P(Files, IniWarningsTable, ::testing::ValuesIn(kWarningCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A distance text that does not compile: the fix, where a usual mistake is
// the likely cause, after Lua's message, in the log and the preview alike.
class DistanceCompileLine : public configtest::SettingsTest {};

TEST_F(DistanceCompileLine, NamesTheFixForAnEmptyTextOrACommentWithoutItsBlank) {
    struct Case {
        std::string distance, line;
    } cases[] = {
        {"d*1.2; wider",
         "Distance expression does not compile: [string \"dist\"]:1: '=' expected near '<eof>'; if \"; wider\" is a "
         "comment, put a blank before the \";\": d*1.2 ; wider"},
        {"", "Distance expression does not compile: [string \"dist\"]:1: unexpected symbol near '<eof>'; it is empty: "
             "write d for the game's own distance"},
        {"d *", "Distance expression does not compile: [string \"dist\"]:1: unexpected symbol near '<eof>'"},
        // A ";" inside a string is no separator at all.
        {"d .. ';' ..", "Distance expression does not compile: [string \"dist\"]:1: unexpected symbol near '<eof>'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.distance);
        sandbox.Write("Quillmoor.log", "");
        const std::string path = sandbox.Write("Quillmoor.ini", "[common]\ndistance = " + c.distance + "\n");
        LoadSettings(path);
        EXPECT_EQ(sandbox.LogMessagesBesidesSummary(), std::vector<std::string>{c.line});

        std::ostringstream out, err;
        RunPreview({path, "--d", "2", "--pitch", "0"}, out, err);
        EXPECT_NE(err.str().find("problem: " + c.line + "\n"), std::string::npos) << err.str();
    }
}

namespace {

struct DocExample {
    std::string ini;
    std::vector<std::string> log;
};

std::vector<std::string> DocLines(const std::string& name) {
    std::ifstream in(std::string(QM_SOURCE_DIR) + "/" + name, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// README: a fenced ```ini block, and the next fenced block, the log lines it
// gives.
std::vector<DocExample> ReadmeExamples() {
    std::vector<DocExample> examples;
    const auto lines = DocLines("README.md");
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] != "```ini") continue;
        DocExample example;
        for (++i; i < lines.size() && lines[i] != "```"; ++i) example.ini += lines[i] + "\n";
        for (++i; i < lines.size() && lines[i] != "```"; ++i) {}
        for (++i; i < lines.size() && lines[i] != "```"; ++i) example.log.push_back(lines[i]);
        examples.push_back(example);
    }
    return examples;
}

// INSTALL.txt: a run of lines indented by eight blanks that starts with a
// [section], and the next such run, the log lines it gives.
std::vector<DocExample> InstallExamples() {
    std::vector<std::vector<std::string>> runs;
    bool inRun = false;
    const std::string indent(8, ' ');
    for (const std::string& line : DocLines("dist/INSTALL.txt")) {
        const bool indented = line.rfind(indent, 0) == 0 && line.size() > indent.size() && line[indent.size()] != ' ';
        if (indented && !inRun) runs.emplace_back();
        if (indented) runs.back().push_back(line.substr(indent.size()));
        inRun = indented;
    }
    std::vector<DocExample> examples;
    for (size_t i = 0; i + 1 < runs.size(); ++i) {
        if (runs[i][0].rfind("[", 0) != 0) continue;
        DocExample example;
        for (const std::string& line : runs[i]) example.ini += line + "\n";
        example.log = runs[i + 1];
        examples.push_back(example);
    }
    return examples;
}

class DocExamples : public configtest::SettingsTest {};

}  // namespace

// As the key table is: what README and INSTALL.txt show the log saying is
// what the module logs for the file they show.
TEST_F(DocExamples, ReadmeAndInstallShowTheLinesTheModuleWrites) {
    for (const auto& [doc, examples] : {std::pair{"README.md", ReadmeExamples()},
                                        std::pair{"INSTALL.txt", InstallExamples()}}) {
        SCOPED_TRACE(doc);
        ASSERT_FALSE(examples.empty()) << "no example of the log's warnings";
        for (const DocExample& example : examples) {
            SCOPED_TRACE(example.ini);
            sandbox.Write("Quillmoor.log", "");
            LoadSettings(sandbox.Write("Quillmoor.ini", example.ini));
            // A frame of the camera, then the once-a-second pass that logs
            // what the frame came to.
            settings.Read()->distance->Evaluate(4.0f, 0.0f);
            LookAfterDistance();
            EXPECT_EQ(sandbox.LogMessagesBesidesSummary(), example.log);
            RestoreBuiltIns();
        }
    }
}

}  // namespace qm
