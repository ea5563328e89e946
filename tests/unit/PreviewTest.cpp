// quillmoor-preview through its command line: what it reports about an INI
// file must be what the module does with it.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ConfigTestSupport.h"
#include "camera/Camera.h"
#include "config/KeyName.h"
#include "config/Settings.h"
#include "version/Version.h"
#include "preview/Preview.h"

namespace qm {

namespace {

// What one run of the tool gave back: its return code and what it wrote to each of its two
// streams, kept apart so that a test can require one of them to be empty.
struct Outcome {
    int code;
    std::string out, err;
};

// Runs the tool inside the test process, so the settings it loads are the same globals the tests
// read through settings.Read() and CopyDistance(). That lets a test compare the printed report
// with what is in force, and it is also why the settings must be put back after each test.
class Preview : public ::testing::Test {
protected:
    std::string dir = ::testing::TempDir();

    // Puts an INI file into the temporary directory and returns its path. An existing file of that
    // name is replaced, so the cases of a loop can share one name.
    std::string Write(const std::string& name, const std::string& text) {
        const std::string path = dir + name;
        // Binary mode keeps the line ends and NUL bytes as given. The stream is a temporary, so
        // the file is flushed and closed at the end of this statement, before the tool opens it.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    Outcome RunTool(std::vector<std::string> args) {
        std::ostringstream out, err;
        const int code = RunPreview(args, out, err);
        // The streams are read after RunPreview has returned; the texts are copies, so they
        // outlive the streams.
        return {code, out.str(), err.str()};
    }

    // The preview leaves the file's settings in place; later tests expect
    // the built-in record, and the camera's state untouched.
    void TearDown() override { RestoreBuiltIns(); }
};

// The rows of the printed table, "<d> | <v> <v> ...", as numbers.
std::vector<std::vector<double>> TableRows(const std::string& out) {
    // Lines that do not have the shape of a row are skipped, so headings and notes around the
    // table do no harm. For example, "  2.500 | 4.000 5.000" becomes {2.5, 4, 5}: the distance
    // first, then one value per pitch.
    std::vector<std::vector<double>> rows;
    std::istringstream lines(out);
    // Group 1 is the distance and group 2 the whole run of cells, which is split at white space
    // further down. A cell may be any text without spaces, so a row with a marked or failed cell
    // still counts as a row.
    const std::regex row(R"(^\s+(-?[0-9.]+) \|((\s+\S+)+)\s*$)");
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (!std::regex_match(line, m, row)) continue;
        std::vector<double> values{std::strtod(m[1].str().c_str(), nullptr)};
        std::istringstream cells(m[2].str());
        // strtod stops at the first character that is no part of a number: "3.000*" gives 3, and a
        // cell without a number gives 0. A test that cares about the mark has to look at the text
        // itself.
        for (std::string cell; cells >> cell;) values.push_back(std::strtod(cell.c_str(), nullptr));
        rows.push_back(values);
    }
    return rows;
}

// Counts the places where `what` begins. The search resumes one character further on, so
// overlapping matches count too: "aa" is found twice in "aaa".
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

// With distance = 2*d + pitch, the cell for d = 2.5 and pitch -1 must be 4. The file sets
// speed-multiplier alone, yet speed-multiplier-z is expected as 2.000: without a value of its own
// it takes the other's.
TEST_F(Preview, GridHoldsWhatTheExpressionGivesForEachDistanceAndPitch) {
    const std::string ini = Write("preview_good.ini",
                                  "[common]\nfov-multiplier = 1.25\ndistance = 2*d + pitch\n"
                                  "[pivot]\nspeed-multiplier = 2\n");
    // Both pointers are noted before the run and only compared afterwards, never followed, as the
    // run replaces the settings that held the evaluator.
    uint8_t* const camera = currentCamera.load();
    const DistanceEvaluator* const evaluator = settings.Read()->distance.get();

    const Outcome r = RunTool({ini, "--d", "1,2.5,4", "--pitch", "-1,0,0.5"});
    EXPECT_EQ(r.code, kPreviewOk) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("fov-multiplier = 1.250"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("speed-multiplier-z = 2.000"), std::string::npos) << r.out;

    const auto rows = TableRows(r.out);
    // These must match the --d and --pitch lists above, in the same order. The values have exact
    // binary forms, so the distances can be compared with EXPECT_EQ.
    const std::vector<float> ds = {1, 2.5f, 4}, pitches = {-1, 0, 0.5f};
    ASSERT_EQ(rows.size(), ds.size()) << r.out;
    for (size_t i = 0; i < ds.size(); ++i) {
        // An ASSERT, because the loop below indexes the row by pitch. The extra element is the
        // distance at its head.
        ASSERT_EQ(rows[i].size(), 1 + pitches.size()) << r.out;
        EXPECT_EQ(rows[i][0], ds[i]);
        for (size_t j = 0; j < pitches.size(); ++j) EXPECT_NEAR(rows[i][1 + j], 2 * ds[i] + pitches[j], 1e-9);
    }
    // The camera's own state is the game's, not the preview's.
    EXPECT_EQ(currentCamera.load(), camera);
    // The preview's load puts its own evaluator in force; the grid's are
    // evaluators of their own.
    EXPECT_NE(settings.Read()->distance.get(), evaluator);
    EXPECT_EQ(CopyDistance(), "2*d + pitch");
}

TEST_F(Preview, RejectedFileIsExplainedAndChangesNothing) {
    // inih takes at most 198 characters on a line; a longer one rejects the file.
    // A text that gives a number, so that only its length is at issue.
    const auto distanceLine = [](size_t length) {
        // Starts at 12 characters and grows by "+0", two at a time. For 198, 93 additions land
        // exactly on the length; for 199 they also reach 198, and the single "0" below supplies
        // the odd character, so the line ends in "+00" and is still a valid sum.
        std::string line = "distance = d";
        while (line.size() + 2 <= length) line += "+0";
        if (line.size() < length) line += "0";
        return line;
    };
    // Most of the rejected files also hold a valid fov-multiplier = 2, before or after the bad
    // line, to show that no part of a rejected file is applied. The value 1e39 is finite as a
    // double but above the largest float, about 3.4e38, so it needs a message different from that
    // for "inf".
    struct Case {
        std::string name, text;
        int code;
        std::string expected;
    } cases[] = {
        {"missing", "", kPreviewRejected, "preview_no_such.ini not found"},
        {"stray word", "[common]\nfov-multiplier = 2\nfov\n", kPreviewRejected, "line 3: \"fov\""},
        {"no closing bracket", "[common\nfov-multiplier = 2\n", kPreviewRejected, "line 1: \"[common\""},
        {"199 characters", "[common]\n" + distanceLine(199) + "\nfov-multiplier = 2\n", kPreviewRejected,
         "line 2, which is longer than 198 characters"},
        {"198 characters", "[common]\n" + distanceLine(198) + "\nfov-multiplier = 2\n", kPreviewOk, ""},
        {"infinite value", "[common]\nfov-multiplier = 2\n[pivot]\nspeed-multiplier = inf\n", kPreviewRejected,
         "because of [pivot] speed-multiplier = \"inf\", which is not a finite number"},
        {"value beyond a float", "[common]\nfov-multiplier = 1e39\n", kPreviewRejected,
         "because of [common] fov-multiplier = \"1e39\", a number beyond the range of a float"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The missing case must name a file that is never written; its text is unused. The other
        // cases overwrite one file in turn.
        const std::string path =
            c.name == "missing" ? dir + "preview_no_such.ini" : Write("preview_bad.ini", c.text);
        const Outcome r = RunTool({path, "--d", "1", "--pitch", "0"});
        EXPECT_EQ(r.code, c.code) << r.err;
        // For the accepted case the expected text is empty, which find() locates at 0, so this
        // check passes there whatever was printed.
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
        if (c.code == kPreviewRejected) {
            // The order of the cases matters here: the 198-character file is accepted and leaves 2
            // in force, and the cases after it still expect 1. A rejected run must therefore show
            // the built-in values, not those of the run before.
            EXPECT_EQ(settings.Read()->fovMultiplier, 1.0f) << "the module would apply none of the file";
            EXPECT_EQ(CopyDistance(), "d");
        } else {
            EXPECT_EQ(settings.Read()->fovMultiplier, 2.0f);
        }
    }
}

// Cells whose evaluation the game's bounds stopped are marked, and the mark
// explained; cells that ran are not.
TEST_F(Preview, StoppedCellsAreMarked) {
    // At d = 1 the loop is skipped and at d = 3 it never ends, so the same expression gives one
    // plain cell and one stopped cell. The semicolon directly follows the d because inih by
    // default takes a semicolon after a space as the start of a comment, which would cut the
    // expression short.
    const Outcome r = RunTool({Write("preview_stopped.ini", "[common]\ndistance = d; if d > 2 then while true do end end\n"),
                               "--d", "1,3", "--pitch", "0"});
    // One stopped cell is enough for this code, although the other cell was evaluated normally.
    EXPECT_EQ(r.code, kPreviewBadExpression) << r.err;
    EXPECT_NE(r.out.find("3.000*"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("1.000*"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("* stopped: the evaluation ran past"), std::string::npos) << r.out;
}

TEST_F(Preview, ExpressionProblemsCarryLuasMessage) {
    // The first expression fails before it can run, the second while it runs, and the last two
    // never end by themselves. In the last one pcall catches an error raised inside the inner loop
    // and the outer loop starts it again, so the stop has to hold even against code that swallows
    // errors.
    struct Case {
        std::string expression, expected;
    } cases[] = {
        {"d*", "does not compile: [string \"dist\"]:1: unexpected symbol near '<eof>'"},
        {"d + nosuch", "fails while it runs: [string \"dist\"]:1: attempt to perform arithmetic on global 'nosuch'"},
        // Must come back at all: the game's evaluator stops such a loop.
        {"d; while true do end", "fails while it runs: stopped: ran more than 100,000 Lua instructions"},
        {"d; while true do pcall(function() while true do end end) end", "ran more than 100,000 Lua instructions"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        const Outcome r = RunTool({Write("preview_expr.ini", "[common]\ndistance = " + c.expression + "\n"), "--d", "3",
                                "--pitch", "0"});
        EXPECT_EQ(r.code, kPreviewBadExpression);
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
        // One distance was asked for, so one row is expected. Only the number of rows is checked,
        // since a failed cell need not hold a number.
        EXPECT_EQ(TableRows(r.out).size(), 1u) << "the grid is still shown: " << r.out;
    }
}

// The expression keeps s between evaluations. On the first one s is nil, so s = 2 + (2 - 2)*0.1 =
// 2. Had an earlier evaluation left s at 4, the result would be 4 + (2 - 4)*0.1 = 3.8, so the cell
// also shows that the evaluation began without old state.
TEST_F(Preview, StatefulExpressionIsPointedOut) {
    const Outcome r = RunTool(
        {Write("preview_state.ini", "[common]\ndistance = d; s = (s or d) + (d - (s or d))*0.1; out = s\n"), "--d", "2",
         "--pitch", "0"});
    EXPECT_EQ(r.code, kPreviewOk) << r.err;
    EXPECT_NE(r.out.find("globals (s)"), std::string::npos) << r.out;
    const auto rows = TableRows(r.out);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][1], 2.0) << "the first evaluation smooths from d itself";
}

TEST_F(Preview, WarnsOfKeysTheModuleIgnoresOrReadsDifferently) {
    // Four different mistakes in one file: a misspelt key, a decimal comma, an unknown key name
    // and a value without a number. Each needs its own message, and none may hide another.
    const Outcome r = RunTool({Write("preview_warn.ini",
                                  "[common]\nfov-multipler = 1.2\ny-offset = 1,5\ntoggle-key = PgUpp\n[pivot]\n"
                                  "speed-multiplier = fast\n"),
                            "--d", "1", "--pitch", "0"});
    // These are warnings: the file is still accepted, so the return code stays that of a good run.
    EXPECT_EQ(r.code, kPreviewOk);
    // The newline at the end of the expected text makes sure that the list of key names closes the
    // message.
    EXPECT_NE(r.err.find("[common] toggle-key = \"PgUpp\" is no key name: the setting keeps the key it had. Key names: " +
                         KeyNameList() + "\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("[common] fov-multipler is not a Quillmoor setting"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\"1,5\" is read as 1"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\"fast\" holds no number"), std::string::npos) << r.err;
}

TEST_F(Preview, ListsEachKeyOfTheFileAndWhatItDoes) {
    // Gives some keys and leaves others out, since the listing must show both. The step fov-step =
    // 1.1 has to appear in the lines of fov-up and fov-down alike, while distance-out shows 1.050,
    // a step this file does not set.
    const Outcome r = RunTool({Write("preview_keys.ini", "[common]\ntoggle-key = F5\n[keys]\nfov-up = PageUp\n"
                                                         "fov-step = 1.1\nsave = Pad:Back+Start\n"),
                               "--d", "1", "--pitch", "0"});
    EXPECT_EQ(r.code, kPreviewOk) << r.err;
    // The lines are compared with their column padding and line end, so a change to the layout of
    // the listing has to be made here as well.
    for (const char* line : {
             "  [common]    toggle-key = F5             switches every adjustment off, and on again\n",
             "  [keys]      fov-up = PageUp             widens the field of view: its multiplier times 1.100\n",
             "  [keys]      fov-down = (none)           no key: narrows the field of view: its multiplier divided by "
             "1.100\n",
             "  [keys]      distance-out = (none)       no key: moves the camera out: the distance times 1.050\n",
             "  [keys]      save = Pad:Back+Start       writes the field of view and distance in force into the file",
         })
        EXPECT_NE(r.out.find(line), std::string::npos) << line << " in\n" << r.out;
}

TEST_F(Preview, SvgHasOneCurvePerPitch) {
    const std::string svg = dir + "preview_plot.svg";
    // Removes the picture of an earlier run; otherwise a run that wrote nothing would be judged by
    // the old file.
    std::remove(svg.c_str());
    // "<" in the title must not break the document.
    const Outcome r = RunTool({Write("preview_svg.ini", "[common]\ndistance = d < 3 and 3 or d\n"), "--svg", svg, "--pitch",
                            "-0.5,0,0.5,1"});
    EXPECT_EQ(r.code, kPreviewOk) << r.err;

    std::ifstream in(svg, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    const std::string text = s.str();
    // rfind with position 0 can match at the very start only, so this tests for a prefix.
    EXPECT_EQ(text.rfind("<svg ", 0), 0u) << text.substr(0, 80);
    // The closing tag and its newline are 7 characters; finding them at the end shows that the
    // document was written to its end.
    EXPECT_EQ(text.substr(text.size() - 7), "</svg>\n");
    // One per pitch, and the game's own distance.
    EXPECT_EQ(Count(text, "<polyline"), 5u);
    EXPECT_NE(text.find("d &lt; 3 and 3 or d"), std::string::npos);
    // "</text>" does not contain "<text", so the two counts are independent and equal only when
    // the opening and closing tags balance.
    EXPECT_EQ(Count(text, "<text"), Count(text, "</text>"));
    for (const char* label : {"pitch -0.5", "pitch 0", "pitch 0.5", "pitch 1", "(d)", "distance the camera gets"})
        EXPECT_NE(text.find(label), std::string::npos) << label;
    // Every point lies inside the 720 x 440 picture.
    const std::regex point(R"((-?[0-9.]+),(-?[0-9.]+))");
    // The pattern is applied to the whole document, not just to the points attributes, so any two
    // numbers joined by a comma must lie within these bounds.
    for (auto it = std::sregex_iterator(text.begin(), text.end(), point); it != std::sregex_iterator(); ++it) {
        const double x = std::stod((*it)[1]), y = std::stod((*it)[2]);
        EXPECT_TRUE(x >= 0 && x <= 720 && y >= 0 && y <= 440) << it->str();
    }
}

TEST_F(Preview, VersionIsTheModulesAndReadsNoFile) {
    // Wherever it stands, and even with a file that does not exist.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--version"},
                                                 std::vector<std::string>{dir + "missing.ini", "--version"},
                                                 std::vector<std::string>{"--version", "--bogus"}}) {
        SCOPED_TRACE(args.back());
        const Outcome r = RunTool(args);
        EXPECT_EQ(r.code, kPreviewOk);
        // The whole output is compared, so a table or settings printed beside the version would
        // fail. In the third case --bogus, a usage error by itself, must not matter either.
        EXPECT_EQ(r.out, std::string("quillmoor-preview ") + ModuleVersion() + "\n");
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(Preview, FilesTheModuleCannotReadAreNamedWithTheirFullPathAndWhatToDo) {
    // The byte strings are built with an explicit length because they contain NULs, at the first
    // of which a plain literal would end. In utf16le.ini that is 2 bytes of mark and 9 characters
    // of 2 bytes, 20 in all; a change to the text needs a new count.
    struct Case {
        std::string name;
        std::string bytes;  // written as is
        std::string expected;
    } cases[] = {
        {"utf16le.ini", std::string("\xFF\xFE[\0c\0o\0m\0m\0o\0n\0]\0\n\0", 20), "save it as UTF-8"},
        {"utf16be.ini", std::string("\xFE\xFF\0[\0c\0]\0\n", 10), "save it as UTF-8"},
        // PowerShell without a mark: NUL between the characters.
        {"utf16nobom.ini", std::string("[\0c\0o\0m\0m\0o\0n\0]\0\r\0\n\0", 20), "save it as UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Write(c.name, c.bytes);
        const Outcome r = RunTool({path, "--d", "1", "--pitch", "0"});
        EXPECT_EQ(r.code, kPreviewRejected);
        EXPECT_NE(r.err.find(path + " is rejected as a whole because of its encoding: it is saved as UTF-16"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
        // Reached with input full of NULs, so it shows that the message does not echo the raw
        // bytes of the file.
        EXPECT_EQ(r.err.find('\0'), std::string::npos) << "NUL bytes printed";
    }

    const std::string folder = dir + "preview_folder.ini";
    // A directory named like a settings file. The call succeeds when the directory is already
    // there, so the test can be repeated in the same temporary directory.
    std::filesystem::create_directories(folder);
    Outcome r = RunTool({folder, "--d", "1", "--pitch", "0"});
    EXPECT_EQ(r.code, kPreviewRejected);
    EXPECT_NE(r.err.find(folder + " is a folder, not a settings file"), std::string::npos) << r.err;

    // A relative name is shown as the full path the player can look for.
    const std::filesystem::path cwd = std::filesystem::current_path();
    // The working directory belongs to the whole process, so it is put back right after the run
    // and before the checks, whether or not these pass.
    std::filesystem::current_path(dir);
    r = RunTool({"preview_nowhere.ini", "--d", "1", "--pitch", "0"});
    std::filesystem::current_path(cwd);
    EXPECT_EQ(r.code, kPreviewRejected);
    EXPECT_NE(r.err.find((std::filesystem::path(dir) / "preview_nowhere.ini").string() + " not found"),
              std::string::npos)
        << r.err;
}

TEST_F(Preview, IndentedKeyLineIsToldAsAContinuationNotAsARepeat) {
    // For an indented line inih calls its handler again with the name of the key above, which
    // looks just like a key given twice. Each case therefore names a text that must appear and one
    // that must not, so that the two situations are not confused.
    struct Case {
        std::string text, expected, absent;
    } cases[] = {
        {"[common]\ndistance = d\n  fov-multiplier = 2\n",
         "line 3 is indented, so it continues the value above ([common] distance)", "more than once"},
        {"[common]\nfov-multiplier = 2\n\ty-offset: 1\n",
         "line 3 is indented, so it continues the value above ([common] fov-multiplier)", "more than once"},
        // An expression over two lines is what indenting is for.
        {"[common]\ndistance = math.max(d,\n    4)\n", "", "indented"},
        // Indented comments are comments; a key given twice is still a repeat.
        {"[common]\ndistance = d\n  ; note\ndistance = 2\n", "[common] distance is given more than once", "indented"},
        // The indented line continues one key and is also given again.
        {"[common]\ndistance = d\n  * 2\ndistance = 3\n", "[common] distance is given more than once", "indented"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Outcome r = RunTool({Write("preview_indent.ini", c.text), "--d", "1", "--pitch", "0"});
        // An empty expected text means that no particular message is required; the absent text is
        // checked in every case. The return code is left alone, as the joined values need not be
        // valid expressions.
        if (!c.expected.empty()) EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(c.absent), std::string::npos) << r.err;
    }
}

// Each polyline's stroke attributes and points, in document order.
struct Polyline {
    // Kept as the text of the attributes, and empty when the attribute is missing; an empty dash
    // thus stands for a solid line.
    std::string stroke, width, dash;
    std::vector<std::pair<double, double>> points;
};

// Works in three passes: find each self-closing polyline element, split its attributes into names
// and values, then split the points value into x,y pairs. It is no general SVG reader: it relies
// on double quotes and on attributes without ">".
std::vector<Polyline> Polylines(const std::string& svg) {
    std::vector<Polyline> lines;
    // The backslash before the last quote of the attribute pattern is there for C++: a bare quote
    // after the parenthesis would end the raw string early. To the regex it is still just a quote.
    const std::regex polyline(R"(<polyline ([^>]*)/>)"), attribute(R"(([a-z-]+)="([^"]*)\")"),
        point(R"((-?[0-9.]+),(-?[0-9.]+))");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), polyline); it != std::sregex_iterator(); ++it) {
        Polyline line;
        // A named copy, because the regex iterators below point into the string they search and it
        // has to live as long as they do. The same goes for value.
        const std::string attributes = (*it)[1];
        for (auto a = std::sregex_iterator(attributes.begin(), attributes.end(), attribute);
             a != std::sregex_iterator(); ++a) {
            const std::string name = (*a)[1], value = (*a)[2];
            if (name == "stroke") line.stroke = value;
            if (name == "stroke-width") line.width = value;
            if (name == "stroke-dasharray") line.dash = value;
            if (name == "points")
                for (auto p = std::sregex_iterator(value.begin(), value.end(), point); p != std::sregex_iterator(); ++p)
                    line.points.emplace_back(std::stod((*p)[1]), std::stod((*p)[2]));
        }
        lines.push_back(line);
    }
    return lines;
}

std::string ReadText(const std::string& path) {
    // A file that cannot be opened gives an empty text, so a picture that was never written fails
    // the checks on its content.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST_F(Preview, SvgTellsIdenticalCurvesApartAndDrawsTheGamesOwnDistance) {
    const std::string svg = dir + "preview_same.svg";
    // No pitch in it: all three curves are the same, and d * 2 lies apart
    // from the game's own d.
    const Outcome r = RunTool({Write("preview_same.ini", "[common]\ndistance = d * 2\n"), "--svg", svg, "--d", "1,2,4",
                               "--pitch", "-0.5,0,0.5"});
    // ASSERT here and on the number of lines, since the rest indexes the polylines and would read
    // past the end if some were missing.
    ASSERT_EQ(r.code, kPreviewOk) << r.err;
    const std::string text = ReadText(svg);
    auto lines = Polylines(text);
    ASSERT_EQ(lines.size(), 4u) << text;
    // The game's own distance is drawn last, on top of the curves.
    const Polyline own = lines.back();
    // Taken off after it was copied to own, so that lines holds just the three pitch curves, in
    // the order of --pitch.
    lines.pop_back();
    // Same points; each later one narrower and dashed, on top of the one before.
    EXPECT_EQ(lines[0].points, lines[1].points);
    EXPECT_EQ(lines[1].points, lines[2].points);
    EXPECT_GT(std::stod(lines[0].width), std::stod(lines[1].width));
    EXPECT_GT(std::stod(lines[1].width), std::stod(lines[2].width));
    EXPECT_EQ(lines[0].dash, "");
    EXPECT_NE(lines[1].dash, "");
    EXPECT_NE(lines[0].stroke, lines[1].stroke);
    EXPECT_NE(text.find("pitch 0 (same as pitch -0.5)"), std::string::npos) << text;
    EXPECT_NE(text.find("pitch 0.5 (same as pitch -0.5)"), std::string::npos) << text;
    // The game's own distance: the same x positions, each y that of half the
    // curve's value (the plot's y axis is linear).
    EXPECT_NE(own.dash, "");
    EXPECT_NE(text.find("the game's own (d)"), std::string::npos);
    // One point for each of the distances 1, 2 and 4; the loop below depends on it.
    ASSERT_EQ(own.points.size(), 3u);
    const double bottom = 440 - 56;
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(own.points[i].first, lines[0].points[i].first);
        // In SVG y grows downwards, so the larger value has the smaller y. At d = 2 the curve
        // stands at 4 and the game's own line at 2, hence the curve's y must be less.
        EXPECT_LT(lines[0].points[i].second, own.points[i].second) << "2d lies above d";
        EXPECT_LE(own.points[i].second, bottom);
    }
}

TEST_F(Preview, SvgPutsAnErrorTextWhereAFailingCurveWouldBe) {
    // In the first case nosuch.x is reached only when pitch > 0: for -0.5 and 0 the bracket gives
    // 0 and the curve is d, while 0.5 fails, which leaves two curves. The second expression never
    // compiles, so it has none. The quotes in Lua's messages are expected as &quot; because they
    // stand inside XML.
    struct Case {
        std::string expression;
        size_t curves;  // polylines besides the game's own
        std::vector<std::string> texts;
    } cases[] = {
        {"d + (pitch > 0 and nosuch.x or 0)", 2,
         {"pitch 0.5 fails: [string &quot;dist&quot;]:1: attempt to index global",
          "pitch 0.5: no curve"}},
        {"d*", 0, {"no curves: the expression does not compile: [string &quot;dist&quot;]:1: unexpected symbol"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        const std::string svg = dir + "preview_fail.svg";
        // Both cases write to the same path, so the first picture must not be left to pass for the
        // second.
        std::remove(svg.c_str());
        const Outcome r = RunTool({Write("preview_fail.ini", "[common]\ndistance = " + c.expression + "\n"), "--svg", svg,
                                   "--d", "1,2", "--pitch", "-0.5,0,0.5"});
        EXPECT_EQ(r.code, kPreviewBadExpression);
        const std::string text = ReadText(svg);
        // The added one is the game's own distance, which is drawn even when the expression gives
        // no curve at all.
        EXPECT_EQ(Polylines(text).size(), c.curves + 1) << text;
        for (const std::string& expected : c.texts) EXPECT_NE(text.find(expected), std::string::npos) << text;
        EXPECT_EQ(Count(text, "<text"), Count(text, "</text>"));
    }
}

TEST_F(Preview, BadCommandLineIsUsageError) {
    // In turn: an empty item in a list, an item that is no number, an unknown option, and two
    // files where one is taken.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--d", "1,,2"},
                                                 std::vector<std::string>{"--pitch", "x"},
                                                 std::vector<std::string>{"--bogus"},
                                                 std::vector<std::string>{"a.ini", "b.ini"}}) {
        // The remainder keeps the index valid for a single argument: 1 % 1 is 0, so "--bogus" is
        // simply shown twice.
        SCOPED_TRACE(args[0] + " " + args[1 % args.size()]);
        const Outcome r = RunTool(args);
        EXPECT_EQ(r.code, kPreviewUsage);
        EXPECT_NE(r.err.find("quillmoor-preview: "), std::string::npos);
    }
}

}  // namespace qm
