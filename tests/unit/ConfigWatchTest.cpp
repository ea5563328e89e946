#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ConfigTestSupport.h"
#include "FakeOs.h"
#include "config/Config.h"
#include "config/ConfigWatch.h"
#include "core/Module.h"

namespace qm {

using configtest::Fields;

namespace {

constexpr const char* kCannotRead = "Cannot read config file.";
constexpr const char* kChanged = "Config file changed";
constexpr const char* kOverflow = "Couldn't setup config file watch";

struct DirectoryCase {
    const char* name;
    std::string modulePath;
    std::string directory;
};

void PrintTo(const DirectoryCase& c, std::ostream* out) { *out << c.name; }

const std::vector<DirectoryCase> kDirectories = {
    {"Nested", "C:\\Games\\Host\\mods\\Quillmoor.dll", "C:\\Games\\Host\\mods"},
    {"DriveRoot", "C:\\Quillmoor.dll", "C:"},
    {"NoBackslash", "Quillmoor.dll", "Quillmoor.dll"},
    {"ForwardSlashesAreNoSeparator", "C:\\Games/mods/Quillmoor.dll", "C:"},
    {"Empty", "", ""},
    // The name comes through a 1000-character buffer: only its first 999
    // characters are searched.
    {"CutAtBuffer", "C:\\" + std::string(1100, 'a') + "\\Quillmoor.dll", "C:"},
};

class ConfigModuleDirectory : public testing::TestWithParam<DirectoryCase> {
protected:
    void SetUp() override { fakeos::Reset(); }
    void TearDown() override {
        moduleHandle = nullptr;
        fakeos::Reset();
    }
};

TEST_P(ConfigModuleDirectory, IsTheTextBeforeTheLastBackslash) {
    static int module;
    moduleHandle = &module;
    fakeos::AddModule(&module, 0x180000000, 0x10000, GetParam().modulePath);
    EXPECT_EQ(GetModuleDirectory(), GetParam().directory);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfigModuleDirectory, testing::ValuesIn(kDirectories),
                         [](const testing::TestParamInfo<DirectoryCase>& info) { return info.param.name; });

// The native world: the module "lives" in <sandbox>/mods. Natively a
// backslash is an ordinary character, so the path the watcher builds,
// <sandbox>/mods\Quillmoor.ini, is a real file the test can write.
class ConfigWatch : public configtest::SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        fakeos::Reset();
        moduleHandle = &module;
        moduleDirectory = sandbox.Path("mods");
        fakeos::AddModule(&module, 0x180000000, 0x10000, moduleDirectory + "\\Quillmoor.dll");
    }
    void TearDown() override {
        moduleHandle = nullptr;
        fakeos::Reset();
        SettingsTest::TearDown();
    }

    void WriteModuleIni(const std::string& text) { sandbox.Write("mods\\Quillmoor.ini", text); }

    static std::vector<uint8_t> Records(const std::vector<std::u16string>& names) {
        return fakeos::ChangeRecords(names);
    }

    int module = 0;
    std::string moduleDirectory;
    alignas(8) uint8_t buffer[kChangeBufferBytes] = {};
};

struct FirstLoadCase {
    const char* name;
    std::optional<std::string> moduleIni;  // nullopt: no file beside the module
    std::optional<std::string> currentIni;  // nullopt: none in the current directory
    Fields expected;
    std::vector<std::string> log;
};

void PrintTo(const FirstLoadCase& c, std::ostream* out) { *out << c.name; }

const std::string kModuleValues = "[common]\nfov-multiplier = 2\n";
const std::string kCurrentValues = "[common]\nfov-multiplier = 3\n";
const std::string kBad = "[common]\nfov-multiplier = 4\nstray\n";

const std::vector<FirstLoadCase> kFirstLoads = {
    {"ModuleFileWins", kModuleValues, kCurrentValues, {.fov = 2.0f, .speedZ = 1.0f}, {}},
    {"ModuleFileAlone", kModuleValues, std::nullopt, {.fov = 2.0f, .speedZ = 1.0f}, {}},
    {"CurrentDirectoryWhenNoModuleFile", std::nullopt, kCurrentValues, {.fov = 3.0f, .speedZ = 1.0f}, {}},
    {"NeitherLogsOnce", std::nullopt, std::nullopt, {}, {kCannotRead}},
    // A bad file beside the module is the player's file rejected, not a
    // reason to read another one.
    {"BadModuleFileDoesNotFallBack", kBad, kCurrentValues, {}, {kCannotRead}},
    {"BadCurrentFileLogsOnce", std::nullopt, kBad, {}, {kCannotRead}},
};

class ConfigFirstLoad : public ConfigWatch, public testing::WithParamInterface<FirstLoadCase> {};

TEST_P(ConfigFirstLoad, PrefersTheModuleDirectory) {
    const FirstLoadCase& c = GetParam();
    if (c.moduleIni) WriteModuleIni(*c.moduleIni);
    if (c.currentIni) sandbox.Write("cwd/Quillmoor.ini", *c.currentIni);
    sandbox.EnterDirectory("cwd");
    LoadInitialConfig(moduleDirectory);
    configtest::ExpectFields(c.expected);
    EXPECT_EQ(sandbox.LogMessages(), c.log);
    EXPECT_TRUE(fakeos::Sleeps().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfigFirstLoad, testing::ValuesIn(kFirstLoads),
                         [](const testing::TestParamInfo<FirstLoadCase>& info) { return info.param.name; });

struct PassCase {
    const char* name;
    bool openable;
    std::vector<uint8_t> batch;
    bool waitSucceeds;
    bool goesOn;
    std::vector<uint32_t> sleeps;
    int closes;
    std::vector<std::string> log;
    bool reloaded;
};

void PrintTo(const PassCase& c, std::ostream* out) { *out << c.name; }

const std::vector<PassCase> kPasses = {
    {"OneWrite", true, fakeos::ChangeRecords({u"Quillmoor.ini"}), true, true, {300}, 1, {kChanged}, true},
    {"TwoRecordsTwoReloads", true, fakeos::ChangeRecords({u"Quillmoor.ini", u"x.txt", u"Quillmoor.ini"}), true,
     true, {300, 300}, 1, {kChanged, kChanged}, true},
    {"OtherFilesOnly", true, fakeos::ChangeRecords({u"Quillmoor.log", u"quillmoor.ini", u"sub"}), true, true, {}, 1,
     {}, false},
    {"OpenFailsThenPause", false, {}, true, true, {1000}, 0, {}, false},
    {"WaitFailsThenPause", true, {}, false, true, {1000}, 1, {}, false},
    {"OverflowEnds", true, std::vector<uint8_t>(kChangeBufferBytes + 1, 0), true, false, {}, 1, {kOverflow},
     false},
    {"EmptyBatchEnds", true, {}, true, false, {}, 1, {kOverflow}, false},
};

class ConfigWatchPass : public ConfigWatch, public testing::WithParamInterface<PassCase> {};

TEST_P(ConfigWatchPass, OpensWaitsHandlesAndCloses) {
    const PassCase& c = GetParam();
    WriteModuleIni(kModuleValues);
    fakeos::SetDirectoryOpenable(c.openable);
    if (c.openable) fakeos::QueueChanges(c.batch, c.waitSucceeds);

    EXPECT_EQ(WatchConfigPass(moduleDirectory, buffer), c.goesOn);

    EXPECT_EQ(fakeos::OpenedDirectories(), std::vector<std::string>{moduleDirectory});
    EXPECT_EQ(fakeos::CloseDirectoryCount(), c.closes);
    EXPECT_EQ(fakeos::Sleeps(), c.sleeps);
    EXPECT_EQ(sandbox.LogMessages(), c.log);
    configtest::ExpectFields(c.reloaded ? Fields{.fov = 2.0f, .speedZ = 1.0f} : Fields{});
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfigWatchPass, testing::ValuesIn(kPasses),
                         [](const testing::TestParamInfo<PassCase>& info) { return info.param.name; });

// The pause comes before the reload: what the editor finishes writing during
// it is what gets loaded, and each matching record has its own pause.
TEST_F(ConfigWatch, EachReloadReadsTheFileAsItStandsAfterItsPause) {
    WriteModuleIni("[common]\nfov-multiplier = 9\n");
    std::vector<size_t> logAtPause;
    int pauses = 0;
    fakeos::OnSleep([&](uint32_t ms) {
        ASSERT_EQ(ms, kReloadPauseMs);
        logAtPause.push_back(sandbox.LogMessages().size());
        WriteModuleIni("[common]\nfov-multiplier = " + std::to_string(++pauses + 1) + "\n");
        configtest::ExpectFields({});
    });
    fakeos::QueueChanges(Records({u"Quillmoor.ini"}));
    ASSERT_TRUE(WatchConfigPass(moduleDirectory, buffer));
    configtest::ExpectFields({.fov = 2.0f, .speedZ = 1.0f});

    fakeos::OnSleep([&](uint32_t) {
        logAtPause.push_back(sandbox.LogMessages().size());
        WriteModuleIni("[common]\nfov-multiplier = " + std::to_string(++pauses + 1) + "\n");
    });
    fakeos::QueueChanges(Records({u"Quillmoor.ini", u"Quillmoor.ini"}));
    ASSERT_TRUE(WatchConfigPass(moduleDirectory, buffer));
    configtest::ExpectFields({.fov = 4.0f, .speedZ = 1.0f});
    // Each "Config file changed" is written before its own pause.
    EXPECT_EQ(logAtPause, (std::vector<size_t>{1, 2, 3}));
}

// A reload of a bad file keeps what the last good load gave, and watching
// goes on.
TEST_F(ConfigWatch, BadFileOnReloadKeepsValues) {
    WriteModuleIni(kModuleValues);
    LoadInitialConfig(moduleDirectory);
    WriteModuleIni(kBad);
    fakeos::QueueChanges(Records({u"Quillmoor.ini"}));
    EXPECT_TRUE(WatchConfigPass(moduleDirectory, buffer));
    configtest::ExpectFields({.fov = 2.0f, .speedZ = 1.0f});
    EXPECT_EQ(sandbox.LogMessages(), (std::vector<std::string>{kChanged, kCannotRead}));
}

// The whole task: first load, then passes until a batch overflows, one
// directory handle per pass, each closed.
TEST_F(ConfigWatch, TaskRunsUntilABatchOverflows) {
    WriteModuleIni(kModuleValues);
    fakeos::OnSleep([&](uint32_t ms) {
        if (ms == kReloadPauseMs) WriteModuleIni("[common]\ny-offset = 0.5\n");
    });
    fakeos::QueueChanges({}, false);
    fakeos::QueueChanges(Records({u"Quillmoor.log"}));
    fakeos::QueueChanges(Records({u"Quillmoor.ini"}));
    fakeos::QueueChanges(std::vector<uint8_t>(kChangeBufferBytes + 100, 0));
    // Queued after the end: a task that went on would reload once more.
    fakeos::QueueChanges(Records({u"Quillmoor.ini"}));

    uint32_t result = 1;
    std::thread task([&] { result = ConfigWatchThread(nullptr); });
    task.join();

    EXPECT_EQ(result, 0u);
    EXPECT_EQ(fakeos::OpenedDirectories(), std::vector<std::string>(4, moduleDirectory));
    EXPECT_EQ(fakeos::CloseDirectoryCount(), 4);
    EXPECT_EQ(fakeos::Sleeps(), (std::vector<uint32_t>{kRetryPauseMs, kReloadPauseMs}));
    EXPECT_EQ(sandbox.LogMessages(), (std::vector<std::string>{kChanged, kOverflow}));
    configtest::ExpectFields({.fov = 2.0f, .yOffset = 0.5f, .speedZ = 1.0f});
}

}  // namespace

}  // namespace qm
