// The Quillmoor.ini we ship must read, through the module's own loader, as
// exactly the built-in settings, and the examples its comments offer must
// survive inih and compile as the module compiles them. README's key table
// must say what the key table says.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}
#include <ini.h>

#include "config/Settings.h"
#include "expr/DistanceEvaluator.h"
#include "config/SettingsLoad.h"
#include "expr/DistanceChunk.h"
#include "config/KeyName.h"
#include "config/SettingKeys.h"

namespace qm {

namespace {

const std::string kRoot = QM_SOURCE_DIR;
const std::string kShippedIni = kRoot + "/Quillmoor.ini";

// The key that fills field.
const SettingKey& KeyOf(float Settings::*field) {
    for (const SettingKey& key : kSettingKeys)
        if (key.kind == KeyKind::kNumber && key.number == field) return key;
    ADD_FAILURE() << "no key fills the field";
    return kSettingKeys[0];
}

// The built-in value as the shipped file writes it: "1.0", "0.0", "d".
std::string BuiltInText(const SettingKey& key) {
    if (key.kind != KeyKind::kNumber) return key.builtInText;
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(key.builtInNumber));
    std::string shown = text;
    // Written as a decimal, so that nobody takes the key for a whole number.
    if (shown.find_first_not_of("-0123456789") == std::string::npos) shown += ".0";
    return shown;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void SetAll(float value, const std::string& distance) {
    for (const SettingKey& key : kSettingKeys) {
        if (key.kind == KeyKind::kNumber) ChangeSettings([&](Settings& s) { s.*key.number = value; });
        if (key.kind == KeyKind::kKeyName) ChangeSettings([&](Settings& s) { s.*key.keyCode = KeyCodeFromName("F7"); });
    }
    detail::SetDistanceText(distance);
}

// settings is process-wide: every test leaves the built-in record behind.
class ShippedIni : public ::testing::Test {
protected:
    void TearDown() override { RestoreBuiltIns(); }
};

using Keys = std::vector<std::pair<std::string, std::string>>;  // "section/key", value

int CollectKey(void* user, const char* section, const char* name, const char* value) {
    static_cast<Keys*>(user)->emplace_back(std::string(section) + "/" + name, value);
    return 1;
}

}  // namespace

TEST_F(ShippedIni, LoadsAsTheBuiltInValues) {
    // As committed, and with the Windows line ends the release archive gives it.
    std::string crlf;
    for (char c : ReadFile(kShippedIni)) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const std::string crlfPath = ::testing::TempDir() + "shipped_crlf.ini";
    std::ofstream(crlfPath, std::ios::binary) << crlf;

    for (const std::string& path : {kShippedIni, crlfPath}) {
        SCOPED_TRACE(path);
        // Values nobody would ship, so every field must have been read from the file.
        SetAll(7.0f, "7");
        LoadSettings(path);

        for (const SettingKey& key : kSettingKeys) {
            SCOPED_TRACE(key.name);
            if (key.kind == KeyKind::kExpression) {
                EXPECT_EQ(CopyDistance(), key.builtInText);
                continue;
            }
            if (key.kind == KeyKind::kKeyName) {
                EXPECT_EQ(((*settings.Read()).*key.keyCode), KeyCodeFromName(key.builtInText));
                continue;
            }
            // 0.0 in the file stands for speed-multiplier.
            const float expected = key.number == &Settings::speedMultiplierZ
                                       ? KeyOf(&Settings::speedMultiplier).builtInNumber
                                       : key.builtInNumber;
            EXPECT_EQ(NumberInForce(*settings.Read(), key.number), expected);
        }
    }
    std::remove(crlfPath.c_str());
}

TEST_F(ShippedIni, HoldsEveryKeyOnceAndNothingElse) {
    Keys keys;
    ASSERT_EQ(ini_parse(kShippedIni.c_str(), CollectKey, &keys), 0) << "inih rejects the shipped file";
    Keys expected;
    for (const SettingKey& key : kSettingKeys)
        expected.emplace_back(std::string(key.section) + "/" + key.name, BuiltInText(key));
    // In the table's order, too: the file is the table spelled for players.
    EXPECT_EQ(keys, expected);
    // 0.0, not 1.0: it must go on following speed-multiplier when a player
    // changes only that.
    EXPECT_EQ(BuiltInText(KeyOf(&Settings::speedMultiplierZ)), "0.0");
}

TEST_F(ShippedIni, CommentedExamplesWorkWhenUncommented) {
    // Each example line in the comments, "...: distance = <expr>", put in
    // place of the real distance line.
    const std::string text = ReadFile(kShippedIni);
    ASSERT_FALSE(text.empty());
    std::vector<std::string> examples;
    std::istringstream lines(text);
    const std::regex example(R"(^;.*:\s+distance = (.+)$)");
    for (std::string line; std::getline(lines, line);)
        if (std::smatch m; std::regex_match(line, m, example)) examples.push_back(m[1]);
    ASSERT_GE(examples.size(), 4u);

    const std::string path = ::testing::TempDir() + "shipped_example.ini";
    for (const std::string& expression : examples) {
        SCOPED_TRACE(expression);
        std::string edited = text;
        const auto real = edited.find("\ndistance = d\n");
        ASSERT_NE(real, std::string::npos);
        edited.replace(real, 14, "\ndistance = " + expression + "\n");
        {
            std::ofstream out(path, std::ios::binary);
            out << edited;
        }
        SetAll(7.0f, "7");
        LoadSettings(path);
        EXPECT_EQ(CopyDistance(), expression) << "inih cut or rejected the example";

        EXPECT_TRUE(DistanceEvaluator(expression).Compiled().Accepted());
    }
    std::remove(path.c_str());
}

TEST_F(ShippedIni, ReadmeKeyTableIsTheKeyTable) {
    // Rows "| `section` | `key` | `built-in` | meaning |" under the table's
    // header, up to the first line that is not a row.
    std::istringstream lines(ReadFile(kRoot + "/README.md"));
    std::vector<std::string> rows;
    bool inTable = false;
    for (std::string line; std::getline(lines, line);) {
        if (line == "| Section | Key | Built-in | Effect |") {
            inTable = true;
        } else if (inTable && line.rfind("|---", 0) != 0) {
            if (line.rfind("| ", 0) != 0) break;
            rows.push_back(line);
        }
    }
    std::vector<std::string> expected;
    for (const SettingKey& key : kSettingKeys)
        expected.push_back(std::string("| `") + key.section + "` | `" + key.name + "` | `" + BuiltInText(key) +
                           "` | " + key.meaning + " |");
    EXPECT_EQ(rows, expected);
}

}  // namespace qm
