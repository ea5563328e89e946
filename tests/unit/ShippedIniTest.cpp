// The Quillmoor.ini we ship must read, through the module's own loader, as
// exactly the built-in settings, and the examples its comments offer must
// survive inih and compile as the module compiles them.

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

#include "config/Config.h"

namespace qm {

namespace {

// The repository root, from the fixtures folder (which need not exist).
const std::string kShippedIni = [] {
    std::string root = QM_FIXTURES_DIR;
    root.erase(root.rfind("/tests/fixtures"));
    return root + "/Quillmoor.ini";
}();

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void SetAll(float value, const std::string& distance) {
    Set(Config.fovMultiplier, value);
    Set(Config.xOffset, value);
    Set(Config.xOffsetMultiplier, value);
    Set(Config.yOffset, value);
    Set(Config.speedMultiplier, value);
    Set(Config.speedMultiplierZ, value);
    std::lock_guard<std::mutex> guard(distanceLock);
    Config.distance = distance;
    Config.distanceVersion.fetch_add(1, std::memory_order_release);
}

// Config is process-wide: every test leaves the built-in record behind.
class ShippedIni : public ::testing::Test {
protected:
    void TearDown() override {
        SetAll(1.0f, "d");
        Set(Config.xOffset, 0.0f);
        Set(Config.yOffset, 0.0f);
        Set(Config.speedMultiplierZ, 0.0f);
    }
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
        LoadConfig(path);

        EXPECT_EQ(Get(Config.fovMultiplier), 1.0f);
        EXPECT_EQ(Get(Config.yOffset), 0.0f);
        EXPECT_EQ(Get(Config.xOffset), 0.0f);
        EXPECT_EQ(Get(Config.xOffsetMultiplier), 1.0f);
        EXPECT_EQ(Get(Config.speedMultiplier), 1.0f);
        // 0.0 in the file stands for speed-multiplier.
        EXPECT_EQ(Get(Config.speedMultiplierZ), 1.0f);
        EXPECT_EQ(CopyDistance(), "d");
    }
    std::remove(crlfPath.c_str());
}

TEST_F(ShippedIni, HoldsEveryKeyOnceAndNothingElse) {
    Keys keys;
    ASSERT_EQ(ini_parse(kShippedIni.c_str(), CollectKey, &keys), 0) << "inih rejects the shipped file";
    // speed-multiplier-z is 0.0, not 1.0: it must go on following
    // speed-multiplier when a player changes only that.
    const std::map<std::string, std::string> expected = {
        {"common/fov-multiplier", "1.0"},    {"common/y-offset", "0.0"},          {"common/distance", "d"},
        {"free-aim/x-offset", "0.0"},        {"lock-on/x-offset-multiplier", "1.0"},
        {"pivot/speed-multiplier", "1.0"},   {"pivot/speed-multiplier-z", "0.0"},
    };
    const std::map<std::string, std::string> found(keys.begin(), keys.end());
    EXPECT_EQ(found, expected);
    EXPECT_EQ(keys.size(), expected.size()) << "a key is given twice (its values would be joined)";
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
        LoadConfig(path);
        EXPECT_EQ(CopyDistance(), expression) << "inih cut or rejected the example";

        lua_State* L = luaL_newstate();
        const std::string chunk = "out=" + expression;
        EXPECT_EQ(luaL_loadbuffer(L, chunk.data(), chunk.size(), "dist"), 0) << lua_tostring(L, -1);
        lua_close(L);
    }
    std::remove(path.c_str());
}

}  // namespace qm
