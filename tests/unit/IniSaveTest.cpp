/*
 * Checks that saving settings into a player's INI file changes the wanted values and leaves the
 * other bytes alone. Each table row goes through the text edit by itself, then through a real file
 * in the sandbox, and is then loaded as settings to show that the reader finds the saved numbers.
 * The remaining tests cover saves that must be refused, a file that does not exist yet, and writes
 * that break off midway. Those last ones rely on the scripted file layer in fakeos, whose state is
 * shared by the whole process, so the fixture resets it around each test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ConfigTestSupport.h"
#include "FakeOs.h"
#include "config/Settings.h"
#include "config/SettingsLoad.h"
#include "config/IniSave.h"
#include "config/Number.h"
#include "config/SettingKeys.h"

namespace qm {

namespace {

// The name also becomes the last part of the test's name, so it must be unique and hold letters
// and digits without blanks or dashes, or GoogleTest will not register the row.
struct SaveCase {
    const char* name;
    std::string before;
    std::vector<IniEdit> edits;
    std::string after;  // the file byte for byte once saved
};

// Two edits share [common] and one goes to [free-aim], so a row can ask for several keys in one
// section or for keys in two. The values are texts, written to the file exactly as they stand
// here.
const IniEdit kFov{"common", "fov-multiplier", "1.1576"};
const IniEdit kYOffset{"common", "y-offset", "0.5"};
const IniEdit kXOffset{"free-aim", "x-offset", "3.25"};

// A row with several edits applies them all in one save. In the CrLf row kFov replaces 1.0,
// kYOffset finds no key and becomes a new line before the blank one, and kXOffset replaces the 0
// under [free-aim]. Where the last line has no line end, an added key takes over that lack: the
// old last line gains a "\n" and the new one ends the file bare.
const SaveCase kSaveCases[] = {
    {"CommentsBlankLinesAndOddSpacingStay",
     "; Quillmoor\n\n[common]\n  ; an indented comment\n# another\n\tfov-multiplier\t=   1.0\t; wider\ny-offset=0\n",
     {kFov},
     "; Quillmoor\n\n[common]\n  ; an indented comment\n# another\n\tfov-multiplier\t=   1.1576\t; wider\n"
     "y-offset=0\n"},
    {"CrLfFileKeepsItsLineEndsAndAddsWithThem",
     "[common]\r\nfov-multiplier = 1.0\r\n\r\n[free-aim]\r\nx-offset = 0\r\n",
     {kFov, kYOffset, kXOffset},
     "[common]\r\nfov-multiplier = 1.1576\r\ny-offset = 0.5\r\n\r\n[free-aim]\r\nx-offset = 3.25\r\n"},
    {"LfFileAddsWithLf", "[common]\nfov-multiplier = 1.0\n", {kYOffset},
     "[common]\nfov-multiplier = 1.0\ny-offset = 0.5\n"},
    {"ByteOrderMarkStays", "\xEF\xBB\xBF[common]\nfov-multiplier = 2\n", {kFov},
     "\xEF\xBB\xBF[common]\nfov-multiplier = 1.1576\n"},
    {"ByteOrderMarkBeforeAKeyLine", "\xEF\xBB\xBF" "fov-multiplier = 2\n[common]\nfov-multiplier = 2\n", {kFov},
     "\xEF\xBB\xBF" "fov-multiplier = 2\n[common]\nfov-multiplier = 1.1576\n"},
    {"UnknownKeysAndCaseStay",
     "[Common]\nFOV-Multiplier = 1.5\nmystery = 7\n[Camera]\nzoom = 3\n[FREE-AIM]\nX-Offset: 1\n",
     {kFov, kXOffset},
     "[Common]\nFOV-Multiplier = 1.1576\nmystery = 7\n[Camera]\nzoom = 3\n[FREE-AIM]\nX-Offset: 3.25\n"},
    {"MissingKeyGoesAfterTheSectionsLastKey",
     "[common]\ny-offset = 0.5\n\n; free aim comes next\n[free-aim]\nx-offset = 1\n",
     {kFov},
     "[common]\ny-offset = 0.5\nfov-multiplier = 1.1576\n\n; free aim comes next\n[free-aim]\nx-offset = 1\n"},
    {"MissingKeyInASectionWithNoKeys", "[common]\n; nothing yet\n[free-aim]\n", {kFov},
     "[common]\nfov-multiplier = 1.1576\n; nothing yet\n[free-aim]\n"},
    {"MissingKeyAfterAContinuedValue", "[common]\ndistance = d\n  * 2\n\n[pivot]\n", {kFov},
     "[common]\ndistance = d\n  * 2\nfov-multiplier = 1.1576\n\n[pivot]\n"},
    // The reader takes an indented key line as more of the key above it.
    {"IndentedKeyIsNoKey", "[common]\ny-offset = 1\n  fov-multiplier = 2\n", {kFov},
     "[common]\ny-offset = 1\n  fov-multiplier = 2\nfov-multiplier = 1.1576\n"},
    {"CommentedOutKeyIsNoKey", "[common]\n; fov-multiplier = 2\n", {kFov},
     "[common]\nfov-multiplier = 1.1576\n; fov-multiplier = 2\n"},
    {"MissingSectionAddedAtTheEnd", "[common]\nfov-multiplier = 1\n", {kXOffset},
     "[common]\nfov-multiplier = 1\n\n[free-aim]\nx-offset = 3.25\n"},
    {"MissingSectionAfterALastLineWithNoLineEnd", "[common]\nfov-multiplier = 1", {kXOffset},
     "[common]\nfov-multiplier = 1\n\n[free-aim]\nx-offset = 3.25\n"},
    {"LastLineWithNoLineEndStaysSo", "[common]\nfov-multiplier = 1", {kFov, kYOffset},
     "[common]\nfov-multiplier = 1.1576\ny-offset = 0.5"},
    // "[ common ]" is a section of its own name to the reader.
    {"SectionNameWithBlanksIsAnotherSection", "[ common ]\nfov-multiplier = 2\n", {kFov},
     "[ common ]\nfov-multiplier = 2\n\n[common]\nfov-multiplier = 1.1576\n"},
    {"EmptyFileGetsTheSection", "", {kFov, kXOffset},
     "[common]\nfov-multiplier = 1.1576\n\n[free-aim]\nx-offset = 3.25\n"},
    {"TrailingCommentStays", "[common]\nfov-multiplier = 1.0 ; was 1.2\n", {kFov},
     "[common]\nfov-multiplier = 1.1576 ; was 1.2\n"},
    // A ";" with no blank before it is part of the value.
    {"SemicolonWithoutBlankIsValue", "[common]\nfov-multiplier = 1.0;x ; note\n", {kFov},
     "[common]\nfov-multiplier = 1.1576 ; note\n"},
    {"SectionLineWithAComment", "[common] ; the main one\nfov-multiplier = 1\n", {kFov},
     "[common] ; the main one\nfov-multiplier = 1.1576\n"},
    {"EmptyValues", "[common]\nfov-multiplier =\ny-offset=\n", {kFov, kYOffset},
     "[common]\nfov-multiplier = 1.1576\ny-offset=0.5\n"},
    {"EmptyValueWithAComment", "[common]\nfov-multiplier = ; later\n", {kFov},
     "[common]\nfov-multiplier = 1.1576 ; later\n"},
    {"KeyTwiceReplacesTheOneTheNumberIsReadFrom", "[common]\nfov-multiplier = 2\nfov-multiplier = 3\n", {kFov},
     "[common]\nfov-multiplier = 1.1576\nfov-multiplier = 3\n"},
    {"SectionTwiceFindsTheKeyInTheSecond", "[common]\ny-offset = 1\n[pivot]\n[common]\nfov-multiplier = 2\n", {kFov},
     "[common]\ny-offset = 1\n[pivot]\n[common]\nfov-multiplier = 1.1576\n"},
    {"LatinOneAndUtf8BytesStay", "; caf\xE9 na\xC3\xAFve\n[common]\nfov-multiplier = 1 ; \xE2\x82\xAC\n", {kFov},
     "; caf\xE9 na\xC3\xAFve\n[common]\nfov-multiplier = 1.1576 ; \xE2\x82\xAC\n"},
};

// GoogleTest finds this by argument type and prints the name in place of the struct's raw bytes.
void PrintTo(const SaveCase& c, std::ostream* out) { *out << c.name; }

// The reset in SetUp drops file steps and scripted failures an earlier test may have left; the one
// in TearDown keeps this test's own from reaching the next.
class InPlaceSave : public configtest::SettingsTest, public testing::WithParamInterface<SaveCase> {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        fakeos::Reset();
    }
    void TearDown() override {
        fakeos::Reset();
        SettingsTest::TearDown();
    }
};

// Matches section and name exactly, case included, so edits must use the spelling of kSettingKeys.
// A misspelt edit throws, which fails the test instead of comparing the wrong setting.
const SettingKey& KeyNamed(const IniEdit& edit) {
    for (const SettingKey& key : kSettingKeys)
        if (edit.section == key.section && edit.name == key.name) return key;
    throw std::logic_error("no such key: " + edit.name);
}

TEST_P(InPlaceSave, ChangesOnlyTheValuesAndReadsBackAsSaved) {
    const SaveCase& c = GetParam();
    EXPECT_EQ(EditIniText(c.before, c.edits), c.after);

    const std::string path = sandbox.Write("Quillmoor.ini", c.before);
    std::string failure;
    ASSERT_TRUE(SaveIniEdits(path, c.edits, failure)) << failure;
    EXPECT_EQ(sandbox.Read("Quillmoor.ini"), c.after);
    // The new text is written under a temporary name first, and a finished save must not leave
    // that file beside the INI.
    EXPECT_FALSE(std::filesystem::exists(SaveTemporaryPath(path)));

    ASSERT_TRUE(TryLoadSettings(path).Accepted());
    for (const IniEdit& edit : c.edits) {
        float value = 0;
        ASSERT_EQ(ReadNumber(edit.value, value), NumberRead::Number);
        // The expected float is parsed from the edit's own text, so exact equality is fair: 1.1576
        // is rounded the same way on both sides. The key's member pointer selects the field to
        // compare.
        EXPECT_EQ(((*settings.Read()).*KeyNamed(edit).number), value) << edit.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, InPlaceSave, testing::ValuesIn(kSaveCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Derives from InPlaceSave for its resets alone. These tests are TEST_F and have no row, so
// GetParam must not be called in them.
class SaveRefused : public InPlaceSave {};

// A save that cannot give the game what it saves changes nothing.
TEST_F(SaveRefused, FilesTheReaderCouldNotReadAfterwardsStayAsTheyAre) {
    struct Case {
        const char* name;
        std::string before;
        std::string failure;  // a part of the reason
    };
    // The UTF-16 text passes its length, 6, because it holds zero bytes that would otherwise end
    // the string early. In the last case the line has 196 characters, and 1.1576 in place of 1
    // makes it 201.
    const Case cases[] = {
        {"Rejected", "[common]\nfov-multiplier = 1\nstray words\n", "rejected as it stands (line 3)"},
        {"Utf16", std::string("\xFF\xFE[\0c\0", 6), "UTF-16"},
        // The new value would push the line past what the reader takes.
        {"LineTooLong", "[common]\nfov-multiplier = 1 ;" + std::string(176, 'x') + "\n", "would not read back"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = sandbox.Write("Quillmoor.ini", c.before);
        std::string failure;
        EXPECT_FALSE(SaveIniEdits(path, {kFov}, failure));
        EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
        EXPECT_EQ(sandbox.Read("Quillmoor.ini"), c.before);
        // An empty step list shows that the refusal came before anything was created, not that a
        // write was undone.
        EXPECT_TRUE(fakeos::FileSteps().empty());
    }
    // A folder where the file should be.
    std::filesystem::create_directories(sandbox.Path("Folder.ini"));
    std::string failure;
    EXPECT_FALSE(SaveIniEdits(sandbox.Path("Folder.ini"), {kFov}, failure));
    EXPECT_NE(failure.find("cannot be read"), std::string::npos) << failure;
}

TEST_F(SaveRefused, MissingFileIsCreated) {
    std::string failure;
    ASSERT_TRUE(SaveIniEdits(sandbox.Path("Quillmoor.ini"), {kFov}, failure)) << failure;
    // A missing file is treated like an empty one: the section is written first, then the key.
    EXPECT_EQ(sandbox.Read("Quillmoor.ini"), "[common]\nfov-multiplier = 1.1576\n");
}

// Whatever step of the write fails, or is the last the process gets to, the
// file is the old one or the new one, whole.
TEST_F(SaveRefused, InterruptedAtAnyStepLeavesTheOldFileOrTheNewOneWhole) {
    const std::string before = "; mine\n[common]\nfov-multiplier = 1.0\n\n[free-aim]\nx-offset = 0\n";
    // Both sections change, so a file holding just one of the edits would equal neither the old
    // text nor the new.
    const std::vector<IniEdit> edits = {kFov, kXOffset};
    const std::string after = EditIniText(before, edits);
    const std::string path = sandbox.Write("Quillmoor.ini", before);

    // A clean save in short writes, to count its steps.
    fakeos::LimitWrites(16);
    std::string failure;
    ASSERT_TRUE(SaveIniEdits(path, edits, failure)) << failure;
    // Kept as a copy, since the loop below resets fakeos and still needs the names. The new text
    // has 68 bytes, so a limit of 16 splits it into several writes.
    const std::vector<std::string> steps = fakeos::FileSteps();
    ASSERT_GT(steps.size(), 6u) << "create, several writes, flush, close, move";
    EXPECT_EQ(steps.front(), "create " + SaveTemporaryPath(path));
    // The INI itself is touched by the last step alone, which is why a break at an earlier one
    // leaves the old text whole.
    EXPECT_EQ(steps.back(), "move " + SaveTemporaryPath(path) + " " + path);

    for (const bool crash : {false, true}) {
        // Steps are counted from 1, as FailFileStep takes them, so the name of a step is at step -
        // 1.
        for (size_t step = 1; step <= steps.size(); ++step) {
            SCOPED_TRACE((crash ? "crash at " : "failure at ") + steps[step - 1]);
            sandbox.Write("Quillmoor.ini", before);
            sandbox.Remove("Quillmoor.ini.saving");
            // The reset must come before the two calls that script this round, or it would wipe
            // them. The write limit has to equal that of the counting run, otherwise the step
            // numbers would point at different operations.
            fakeos::Reset();
            fakeos::LimitWrites(16);
            fakeos::FailFileStep(static_cast<int>(step), os::kErrorDiskFull, crash);
            failure.clear();
            const bool saved = SaveIniEdits(path, edits, failure);
            const std::string now = sandbox.Read("Quillmoor.ini");
            EXPECT_TRUE(now == before || now == after) << now;
            // After a crash nobody is left to report the result or clear up, so only the INI's
            // content counts there.
            if (crash) continue;
            // A failure is reported as one, with the file as it was and no
            // temporary left behind; only the close has nothing to fail.
            EXPECT_EQ(saved, now == after);
            // By the time of the close the bytes are already flushed, so a failing close still
            // lets the move go ahead and the save succeed.
            EXPECT_EQ(saved, steps[step - 1] == "close") << failure;
            if (!saved) EXPECT_NE(failure.find("the disk is full"), std::string::npos) << failure;
            EXPECT_FALSE(std::filesystem::exists(SaveTemporaryPath(path)));
        }
    }

    // After a crash left a torn temporary file, the next save is whole.
    fakeos::Reset();
    failure.clear();
    // It does not matter whether the last crash left the old text or the new: setting the same
    // values again leads to the same file.
    ASSERT_TRUE(SaveIniEdits(path, edits, failure)) << failure;
    EXPECT_EQ(sandbox.Read("Quillmoor.ini"), after);
}

}  // namespace

}  // namespace qm
