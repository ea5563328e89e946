// The example settings files that ship beside Quillmoor.ini: each must be
// taken whole by the module's own loader, set every key the shipped file sets
// (so that switching examples while the game runs leaves nothing of the last
// one behind), and carry a distance expression that compiles and runs.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include <ini.h>

#include "ConfigTestSupport.h"
#include "config/Settings.h"
#include "expr/DistanceEvaluator.h"
#include "config/SettingsLoad.h"
#include "expr/DistanceChunk.h"
#include "config/SettingKeys.h"
#include "preview/Preview.h"

namespace qm {

namespace {

namespace fs = std::filesystem;

const std::string kRoot = QM_SOURCE_DIR;

using Keys = std::map<std::string, std::string>;  // "section/key" -> value

int CollectKey(void* user, const char* section, const char* name, const char* value) {
    auto& keys = *static_cast<Keys*>(user);
    // A key given twice would have its values joined; count it as a fault.
    const bool fresh = keys.emplace(std::string(section) + "/" + name, value).second;
    return fresh ? 1 : 0;
}

Keys KeysOf(const std::string& path) {
    Keys keys;
    EXPECT_EQ(ini_parse(path.c_str(), CollectKey, &keys), 0) << path;
    return keys;
}

float Number(const Keys& keys, const std::string& key) {
    const auto it = keys.find(key);
    return it == keys.end() ? -12345.0f : std::strtof(it->second.c_str(), nullptr);
}

class ExampleIni : public ::testing::TestWithParam<std::string> {
protected:
    void TearDown() override { RestoreBuiltIns(); }
};

}  // namespace

TEST_P(ExampleIni, LoadsWholeWithEveryKeyAndAnExpressionThatCompilesAndRuns) {
    const std::string path = kRoot + "/examples/" + GetParam();
    ASSERT_TRUE(fs::is_regular_file(path)) << path;
    const Keys keys = KeysOf(path);
    for (const SettingKey& key : kSettingKeys)
        EXPECT_EQ(keys.count(std::string(key.section) + "/" + key.name), 1u) << "missing " << key.name;
    EXPECT_EQ(keys.size(), std::size(kSettingKeys)) << "a key Quillmoor does not know";

    ASSERT_TRUE(TryLoadSettings(path).Accepted()) << "the loader rejects " << path;
    for (const SettingKey& key : kSettingKeys) {
        if (key.kind != KeyKind::kNumber) continue;
        SCOPED_TRACE(key.name);
        float expected = Number(keys, std::string(key.section) + "/" + key.name);
        if (key.number == &Settings::speedMultiplierZ)
            expected = PivotSpeedZ(Number(keys, "pivot/speed-multiplier"), expected);
        EXPECT_EQ(NumberInForce(*settings.Read(), key.number), expected);
    }
    EXPECT_EQ(CopyDistance(), keys.at("common/distance")) << "inih cut the expression";
    EXPECT_TRUE(DistanceEvaluator(CopyDistance()).Compiled().Accepted());

    // Over the preview's grid of distances and pitches, in the game's own
    // restricted state: no error, no runaway, no warning about the file.
    std::ostringstream out, err;
    EXPECT_EQ(RunPreview({path}, out, err), kPreviewOk) << out.str() << err.str();
    EXPECT_EQ(err.str(), "");
}

INSTANTIATE_TEST_SUITE_P(Shipped, ExampleIni,
                         ::testing::Values("wider-view.ini", "over-the-shoulder.ini", "pitch-distance.ini"),
                         [](const auto& info) {
                             std::string name = info.param.substr(0, info.param.find('.'));
                             for (auto& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

// Nothing in the folder goes unchecked.
TEST(ExampleIniFolder, HoldsExactlyTheTestedExamples) {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(kRoot + "/examples")) found.insert(entry.path().filename());
    EXPECT_EQ(found, (std::set<std::string>{"over-the-shoulder.ini", "pitch-distance.ini", "wider-view.ini"}));
}

}  // namespace qm
