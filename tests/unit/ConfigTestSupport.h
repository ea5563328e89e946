#pragma once
// Shared by the settings tests: settings back at its built-in values, a private
// directory for INI files, and the log redirected into it.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/Settings.h"
#include "log/Logger.h"

namespace qm {

namespace configtest {

// Every field, built-in values by default, so a case names only what differs.
struct Fields {
    float fov = 1.0f;
    float xOffset = 0.0f;
    float xOffsetMultiplier = 1.0f;
    float yOffset = 0.0f;
    float speed = 1.0f;
    // What the camera gets (NumberInForce): the built-in 0 follows speed.
    float speedZ = 1.0f;
    std::string distance = "d";
};

inline Fields Current() {
    const auto record = settings.Read();
    return {record->fovMultiplier,   record->xOffset,
            record->xOffsetMultiplier, record->yOffset,
            record->speedMultiplier, NumberInForce(*record, &Settings::speedMultiplierZ),
            record->DistanceText()};
}

// strtof hands back NaN for "nan", and the load stores it; a NaN expected is
// met only by a NaN.
inline void ExpectFloat(float actual, float expected, const char* field) {
    if (std::isnan(expected))
        EXPECT_TRUE(std::isnan(actual)) << field << " is " << actual;
    else
        EXPECT_FLOAT_EQ(actual, expected) << field;
}

inline void ExpectFields(const Fields& expected) {
    const Fields actual = Current();
    ExpectFloat(actual.fov, expected.fov, "fovMultiplier");
    ExpectFloat(actual.xOffset, expected.xOffset, "xOffset");
    ExpectFloat(actual.xOffsetMultiplier, expected.xOffsetMultiplier, "xOffsetMultiplier");
    ExpectFloat(actual.yOffset, expected.yOffset, "yOffset");
    ExpectFloat(actual.speed, expected.speed, "speedMultiplier");
    ExpectFloat(actual.speedZ, expected.speedZ, "speedMultiplierZ");
    EXPECT_EQ(actual.distance, expected.distance) << "distance";
}

// A fresh directory for one test, with the log written into it. The current
// directory is left alone unless a test asks for it.
class Sandbox {
public:
    Sandbox() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qm-settings-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        root = pattern;
        savedLogName = logFileName;
        logFileName = (root / "Quillmoor.log").string();
        std::ofstream(logFileName).flush();
    }
    ~Sandbox() {
        if (!savedCwd.empty()) std::filesystem::current_path(savedCwd);
        logFileName = savedLogName;
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    std::string Path(const std::string& name) const { return (root / name).string(); }

    // Writes bytes exactly (binary), so CR LF and byte-order marks survive.
    std::string Write(const std::string& name, const std::string& bytes) const {
        const std::string path = Path(name);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        return path;
    }

    void Remove(const std::string& name) const { std::filesystem::remove(Path(name)); }

    // The file's bytes exactly; empty when it is missing.
    std::string Read(const std::string& name) const {
        std::ifstream in(Path(name), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

    // Makes dir (below the root) the current directory until the sandbox ends.
    void EnterDirectory(const std::string& dir) {
        std::filesystem::create_directories(root / dir);
        if (savedCwd.empty()) savedCwd = std::filesystem::current_path();
        std::filesystem::current_path(root / dir);
    }

    // The log's messages, without their time prefixes.
    std::vector<std::string> LogMessages() const {
        std::ifstream in(logFileName, std::ios::binary);
        std::vector<std::string> messages;
        std::string line;
        while (std::getline(in, line)) {
            const size_t prefixEnd = line.find("] ");
            messages.push_back(prefixEnd == std::string::npos ? line : line.substr(prefixEnd + 2));
        }
        return messages;
    }

    // The same without the summary a successful load ends with, for the
    // cases about what else a load logs; the summary has cases of its own.
    std::vector<std::string> LogMessagesBesidesSummary() const {
        std::vector<std::string> messages;
        for (auto& m : LogMessages())
            if (m.rfind(kSummaryStart, 0) != 0) messages.push_back(m);
        return messages;
    }
    size_t SummaryCount() const { return LogMessages().size() - LogMessagesBesidesSummary().size(); }
    static constexpr const char* kSummaryStart = "Settings in force from ";

    std::filesystem::path root;

private:
    std::string savedLogName;
    std::filesystem::path savedCwd;
};

// Built-in values before and after each test, and a sandbox for its files.
class SettingsTest : public testing::Test {
protected:
    void SetUp() override { RestoreBuiltIns(); }
    void TearDown() override { RestoreBuiltIns(); }
    Sandbox sandbox;
};

}  // namespace configtest

}  // namespace qm
