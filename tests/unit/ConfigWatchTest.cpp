#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "ConfigTestSupport.h"
#include "FakeOs.h"
#include "PlayerDocs.h"
#include "config/Settings.h"
#include "config/ConfigWatch.h"

namespace qm {

using configtest::Fields;

namespace {

constexpr const char* kCannotRead = "Cannot read config file.";
constexpr const char* kChanged = "Config file changed";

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

size_t CountOf(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

class ConfigModuleDirectory : public testing::TestWithParam<DirectoryCase> {
protected:
    void SetUp() override { fakeos::Reset(); }
    void TearDown() override { fakeos::Reset(); }
};

TEST_P(ConfigModuleDirectory, IsTheTextBeforeTheLastBackslash) {
    static int module;
    fakeos::AddModule(&module, 0x180000000, 0x10000, GetParam().modulePath);
    EXPECT_EQ(GetModuleDirectory(&module), GetParam().directory);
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
        moduleDirectory = sandbox.Path("mods");
        fakeos::AddModule(&module, 0x180000000, 0x10000, moduleDirectory + "\\Quillmoor.dll");
    }
    void TearDown() override {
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

enum class Watched { kModule, kCurrent };

struct FirstLoadCase {
    const char* name;
    std::optional<std::string> moduleIni;  // nullopt: no file beside the module
    std::optional<std::string> currentIni;  // nullopt: none in the current directory
    Fields expected;
    std::vector<std::string> log;
    // The file the watch follows: the one in force, else the module's.
    Watched watched;
};

void PrintTo(const FirstLoadCase& c, std::ostream* out) { *out << c.name; }

const std::string kModuleValues = "[common]\nfov-multiplier = 2\n";
const std::string kCurrentValues = "[common]\nfov-multiplier = 3\n";
const std::string kBad = "[common]\nfov-multiplier = 4\nstray\n";
const std::string kBadReason =
    " is rejected as a whole because of line 3: \"stray\" is neither a [section], a key = value line nor a ; comment";

const std::vector<FirstLoadCase> kFirstLoads = {
    {"ModuleFileWins", kModuleValues, kCurrentValues, {.fov = 2.0f, .speedZ = 1.0f}, {}, Watched::kModule},
    {"ModuleFileAlone", kModuleValues, std::nullopt, {.fov = 2.0f, .speedZ = 1.0f}, {}, Watched::kModule},
    {"CurrentDirectoryWhenNoModuleFile", std::nullopt, kCurrentValues, {.fov = 3.0f, .speedZ = 1.0f}, {},
     Watched::kCurrent},
    // Paths: %M beside the module, %C in the current directory. With no file
    // anywhere both are named, and the one where the file belongs.
    {"NeitherLogsOnceNamingBoth",
     std::nullopt,
     std::nullopt,
     {},
     {kCannotRead, "%M not found, nor %C in the current directory; Quillmoor.ini belongs beside the module, as %M"},
     Watched::kModule},
    // A bad file beside the module is the player's file rejected, not a
    // reason to read another one.
    {"BadModuleFileDoesNotFallBack", kBad, kCurrentValues, {}, {kCannotRead, "%M" + kBadReason}, Watched::kModule},
    // A rejected file in force is still the player's, and watched.
    {"BadCurrentFileLogsOnce", std::nullopt, kBad, {}, {kCannotRead, "%C" + kBadReason}, Watched::kCurrent},
};

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
}

class ConfigFirstLoad : public ConfigWatch, public testing::WithParamInterface<FirstLoadCase> {};

TEST_P(ConfigFirstLoad, PrefersTheModuleDirectory) {
    const FirstLoadCase& c = GetParam();
    if (c.moduleIni) WriteModuleIni(*c.moduleIni);
    if (c.currentIni) sandbox.Write("cwd/Quillmoor.ini", *c.currentIni);
    sandbox.EnterDirectory("cwd");
    const WatchedFile watched = LoadInitialSettings(moduleDirectory, CurrentDirectorySettings());
    configtest::ExpectFields(c.expected);
    std::vector<std::string> expected = c.log;
    for (auto& line : expected) {
        ReplaceAll(line, "%M", moduleDirectory + "\\Quillmoor.ini");
        ReplaceAll(line, "%C", sandbox.Path("cwd") + "/Quillmoor.ini");
    }
    EXPECT_EQ(sandbox.LogMessagesBesidesSummary(), expected);
    EXPECT_EQ(sandbox.SummaryCount(), c.log.empty() ? 1u : 0u);
    EXPECT_TRUE(fakeos::Sleeps().empty());
    // Each line as README's log table writes it.
    for (std::string row : c.log) {
        ReplaceAll(row, "%M", "<full path>");
        ReplaceAll(row, "%C", "<full path>");
        if (row.rfind("<full path>", 0) == 0 && row.find(" is rejected") == std::string::npos)
            EXPECT_TRUE(docs::ReadmeLogTableHas(row)) << row;
    }
    if (c.watched == Watched::kModule) {
        EXPECT_EQ(watched.folder, moduleDirectory);
        EXPECT_EQ(watched.path, moduleDirectory + "\\Quillmoor.ini");
    } else {
        EXPECT_EQ(watched.folder, sandbox.Path("cwd"));
        EXPECT_EQ(watched.path, sandbox.Path("cwd") + "/Quillmoor.ini");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfigFirstLoad, testing::ValuesIn(kFirstLoads),
                         [](const testing::TestParamInfo<FirstLoadCase>& info) { return info.param.name; });

// A module file whose every load leaves a line naming it: Lua quotes the
// stray number of its distance text.
std::string MarkedIni(const std::string& marker, const std::string& fov = "2") {
    return "[common]\nfov-multiplier = " + fov + "\ndistance = d " + marker + "\n";
}
std::string Loaded(const std::string& marker) {
    return "Distance expression does not compile: [string \"dist\"]:1: unexpected symbol near '" + marker + "'";
}
const std::string kReloaded = Loaded("1111");
// The warning of a marked file whose fov is above what a player means.
std::string Implausible(const std::string& fov) {
    return "Settings warning: line 2: [common] fov-multiplier = " + fov + ": did you mean a multiplier? " + fov +
           " makes the field of view " + fov + " times the game's (1 keeps the game's, 1.2 is a fifth more)";
}
constexpr const char* kWatchFailed = "Couldn't setup config file watch";
constexpr const char* kMissed = "Config file watch missed changes, reloading";

using fakeos::Change;
using namespace fakeos::actions;

// One pass of the task: the directory opens or not, and the wait returns
// these bytes or fails with error.
struct Step {
    bool openable = true;
    std::vector<uint8_t> bytes;
    bool ok = true;
    uint32_t error = 0;
};
Step Batch(const std::vector<Change>& changes) { return {true, fakeos::ActionRecords(changes)}; }
Step Bytes(std::vector<uint8_t> bytes) { return {true, std::move(bytes)}; }
Step WaitFails(uint32_t error) { return {true, {}, false, error}; }
Step OpenFails() { return {false}; }

const Change kWrite{kModified, u"Quillmoor.ini"};

struct BatchCase {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> log;
    std::vector<uint32_t> sleeps;
    int opens;
    int closes;
};

void PrintTo(const BatchCase& c, std::ostream* out) { *out << c.name; }

const std::vector<BatchCase> kBatches = {
    {"Write", {Batch({kWrite})}, {kChanged, kReloaded}, {300}, 1, 0},
    // Wine reports one write as two records; an editor's save is often more.
    {"WriteAsTwoRecordsReloadsOnce", {Batch({kWrite, kWrite})}, {kChanged, kReloaded}, {300}, 1, 0},
    {"RecordsApartReloadOnce",
     {Batch({kWrite, {kModified, u"x.txt"}, kWrite, {kModified, u"Quillmoor.log"}, kWrite})},
     {kChanged, kReloaded},
     {300},
     1,
     0},
    {"RenamedOver", {Batch({{kOldName, u"Quillmoor.ini.tmp"}, {kNewName, u"Quillmoor.ini"}})}, {kChanged, kReloaded},
     {300}, 1, 0},
    {"Added", {Batch({{kAdded, u"Quillmoor.ini"}})}, {kChanged, kReloaded}, {300}, 1, 0},
    {"RenamedAway", {Batch({{kOldName, u"Quillmoor.ini"}, {kNewName, u"Quillmoor.bak"}})}, {}, {}, 1, 0},
    {"RemovedAlone", {Batch({{kRemoved, u"Quillmoor.ini"}})}, {}, {}, 1, 0},
    {"RemovedThenRecreated",
     {Batch({{kRemoved, u"Quillmoor.ini"}}), Batch({{kAdded, u"Quillmoor.ini"}, kWrite})},
     {kChanged, kReloaded},
     {300},
     1,
     0},
    // Actions the system does not define name no save.
    {"UnknownActions", {Batch({{0, u"Quillmoor.ini"}, {6, u"Quillmoor.ini"}})}, {}, {}, 1, 0},
    {"OtherNames",
     {Batch({{kModified, u"Quillmoor.log"},
             {kModified, u"quillmoor.ini"},
             {kAdded, u"sub"},
             {kNewName, u"Quillmoor.ini~"},
             {kModified, u"sub\\Quillmoor.ini"}})},
     {},
     {},
     1,
     0},
    // The system says it dropped records, as 0 bytes (Windows) or as the
    // overflow error (Wine): the file is read at once, and watching goes on
    // with the same handle.
    {"OverflowAsZeroBytes", {Bytes(std::vector<uint8_t>(kChangeBufferBytes + 1, 0))}, {kMissed, kReloaded}, {}, 1, 0},
    {"OverflowAsEmptyBatch", {Bytes({})}, {kMissed, kReloaded}, {}, 1, 0},
    {"OverflowAsError", {WaitFails(os::kErrorNotifyEnumDir)}, {kMissed, kReloaded}, {}, 1, 0},
    {"WatchingGoesOnAfterOverflows",
     {WaitFails(os::kErrorNotifyEnumDir), Bytes({}), Batch({kWrite})},
     {kMissed, kReloaded, kMissed, kReloaded, kChanged, kReloaded},
     {300},
     1,
     0},
    // The watch cannot work: said once per failing stretch, with a pause
    // before each new open.
    {"WaitFails", {WaitFails(5)}, {kWatchFailed}, {1000}, 1, 1},
    {"OpenFails", {OpenFails()}, {kWatchFailed}, {1000}, 1, 0},
    {"FailuresInARowLogOnce",
     {OpenFails(), WaitFails(5), OpenFails(), WaitFails(6)},
     {kWatchFailed},
     {1000, 1000, 1000, 1000},
     4,
     2},
    {"WaitFailsThenWorks", {WaitFails(5), Batch({kWrite})}, {kWatchFailed, kChanged, kReloaded}, {1000, 300}, 2, 1},
    {"FailsAgainAfterWorking",
     {OpenFails(), Batch({{kModified, u"other.txt"}}), WaitFails(5), Batch({kWrite})},
     {kWatchFailed, kWatchFailed, kChanged, kReloaded},
     {1000, 1000, 300},
     3,
     1},
};

class ConfigWatchBatches : public ConfigWatch, public testing::WithParamInterface<BatchCase> {};

TEST_P(ConfigWatchBatches, ReloadOncePerBatchThatSavesTheFile) {
    const BatchCase& c = GetParam();
    WriteModuleIni(MarkedIni("1111"));
    DirectoryWatch watch;
    for (const Step& step : c.steps) {
        fakeos::SetDirectoryOpenable(step.openable);
        if (step.openable) fakeos::QueueChanges(step.bytes, step.ok, step.error);
        WatchConfigPass(moduleDirectory, watch, buffer);
    }

    EXPECT_EQ(sandbox.LogMessagesBesidesSummary(), c.log);
    EXPECT_EQ(fakeos::Sleeps(), c.sleeps);
    EXPECT_EQ(fakeos::OpenedDirectories(), std::vector<std::string>(c.opens, moduleDirectory));
    EXPECT_EQ(fakeos::CloseDirectoryCount(), c.closes);
    EXPECT_EQ(fakeos::DroppedBatches(), 0);
    for (uint32_t filter : fakeos::WatchFilters())
        EXPECT_EQ(filter, os::kFileNotifyChangeFileName | os::kFileNotifyChangeLastWrite);
    configtest::ExpectFields(CountOf(c.log, kReloaded) > 0 ? Fields{.fov = 2.0f, .speedZ = 1.0f, .distance = "d 1111"}
                                                           : Fields{});
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfigWatchBatches, testing::ValuesIn(kBatches),
                         [](const testing::TestParamInfo<BatchCase>& info) { return info.param.name; });

// What changes while a batch is handled is queued for the handle and
// reported by the next wait; a handle closed after its pass would drop it and
// leave the next wait waiting for a change that already happened.
TEST_F(ConfigWatch, AWriteDuringThePauseIsSeenByTheNextPass) {
    WriteModuleIni(MarkedIni("1111"));
    int pauses = 0;
    fakeos::OnSleep([&](uint32_t ms) {
        ASSERT_EQ(ms, kReloadPauseMs);
        if (++pauses == 1) {
            WriteModuleIni(MarkedIni("2222", "3"));
            fakeos::QueueChanges(Records({u"Quillmoor.ini"}));
        } else {
            WriteModuleIni(MarkedIni("3333", "4"));
        }
    });
    fakeos::QueueChanges(Records({u"Quillmoor.ini"}));
    DirectoryWatch watch;
    WatchConfigPass(moduleDirectory, watch, buffer);
    WatchConfigPass(moduleDirectory, watch, buffer);

    EXPECT_EQ(sandbox.LogMessagesBesidesSummary(),
              (std::vector<std::string>{kChanged, Loaded("2222"), kChanged, Implausible("4"), Loaded("3333")}));
    EXPECT_EQ(fakeos::OpenDirectoryCount(), 1);
    EXPECT_EQ(fakeos::CloseDirectoryCount(), 0);
    EXPECT_EQ(fakeos::DroppedBatches(), 0);
    configtest::ExpectFields({.fov = 4.0f, .speedZ = 1.0f, .distance = "d 3333"});
}

// After a failure the handle is closed before the pause and the directory
// opened again only after it, so a lasting failure costs one try a second.
TEST_F(ConfigWatch, AReopenAfterAFailureComesAfterTheRetryPause) {
    WriteModuleIni(MarkedIni("1111"));
    std::vector<std::pair<int, int>> opensAndClosesAtPause;
    fakeos::OnSleep([&](uint32_t ms) {
        ASSERT_EQ(ms, kRetryPauseMs);
        opensAndClosesAtPause.emplace_back(fakeos::OpenDirectoryCount(), fakeos::CloseDirectoryCount());
    });
    DirectoryWatch watch;
    fakeos::QueueChanges({}, false, 5);
    WatchConfigPass(moduleDirectory, watch, buffer);
    EXPECT_EQ(watch.directory, nullptr);
    fakeos::SetDirectoryOpenable(false);
    WatchConfigPass(moduleDirectory, watch, buffer);
    fakeos::SetDirectoryOpenable(true);
    fakeos::OnSleep(nullptr);
    fakeos::QueueChanges(Records({u"Quillmoor.ini"}));
    WatchConfigPass(moduleDirectory, watch, buffer);

    EXPECT_EQ(opensAndClosesAtPause, (std::vector<std::pair<int, int>>{{1, 1}, {2, 1}}));
    EXPECT_EQ(fakeos::OpenDirectoryCount(), 3);
    EXPECT_EQ(sandbox.LogMessagesBesidesSummary(), (std::vector<std::string>{kWatchFailed, kChanged, kReloaded}));
}

// The pause comes before the reload: what the editor finishes writing during
// it is what gets loaded.
TEST_F(ConfigWatch, TheReloadReadsTheFileAsItStandsAfterThePause) {
    WriteModuleIni("[common]\nfov-multiplier = 9\n");
    std::vector<size_t> logAtPause;
    int pauses = 0;
    fakeos::OnSleep([&](uint32_t ms) {
        ASSERT_EQ(ms, kReloadPauseMs);
        logAtPause.push_back(sandbox.LogMessagesBesidesSummary().size());
        WriteModuleIni("[common]\nfov-multiplier = " + std::to_string(++pauses + 1) + "\n");
        configtest::ExpectFields(pauses == 1 ? Fields{} : Fields{.fov = 2.0f, .speedZ = 1.0f});
    });
    DirectoryWatch watch;
    fakeos::QueueChanges(Records({u"Quillmoor.ini"}));
    WatchConfigPass(moduleDirectory, watch, buffer);
    configtest::ExpectFields({.fov = 2.0f, .speedZ = 1.0f});

    fakeos::QueueChanges(Records({u"Quillmoor.ini", u"Quillmoor.ini"}));
    WatchConfigPass(moduleDirectory, watch, buffer);
    configtest::ExpectFields({.fov = 3.0f, .speedZ = 1.0f});
    // Each "Config file changed" is written before its pause.
    EXPECT_EQ(logAtPause, (std::vector<size_t>{1, 2}));
}

// The file read at start is the file watched: with only the current
// directory's, a save of it reloads it. The current directory is the one of
// the attach: the loader may make another current before the settings task
// runs, and the game may move it later.
TEST_F(ConfigWatch, TheCurrentDirectorysFileInForceIsTheOneWatchedAndReloaded) {
    sandbox.Write("cwd/Quillmoor.ini", kCurrentValues);
    sandbox.Write("elsewhere/Quillmoor.ini", "[common]\nfov-multiplier = 7\n");
    sandbox.EnterDirectory("cwd");
    const WatchedFile atAttach = CurrentDirectorySettings();
    sandbox.EnterDirectory("elsewhere");
    const WatchedFile watched = LoadInitialSettings(moduleDirectory, atAttach);
    configtest::ExpectFields({.fov = 3.0f, .speedZ = 1.0f});
    sandbox.Write("cwd/Quillmoor.ini", MarkedIni("4444", "5"));
    DirectoryWatch watch;
    fakeos::QueueChanges(Records({u"Quillmoor.ini"}));
    WatchConfigPass(watched, watch, buffer);
    EXPECT_EQ(fakeos::OpenedDirectories(), std::vector<std::string>{sandbox.Path("cwd")});
    configtest::ExpectFields({.fov = 5.0f, .speedZ = 1.0f, .distance = "d 4444"});
    EXPECT_EQ(sandbox.LogMessagesBesidesSummary(),
              (std::vector<std::string>{kChanged, Implausible("5"), Loaded("4444")}));
}

// A reload of a bad file keeps what the last good load gave, and watching
// goes on; so does a save that removed the file for good.
TEST_F(ConfigWatch, BadOrMissingFileOnReloadKeepsValues) {
    WriteModuleIni(kModuleValues);
    LoadInitialSettings(moduleDirectory, CurrentDirectorySettings());
    DirectoryWatch watch;
    WriteModuleIni(kBad);
    fakeos::QueueChanges(Records({u"Quillmoor.ini"}));
    WatchConfigPass(moduleDirectory, watch, buffer);
    configtest::ExpectFields({.fov = 2.0f, .speedZ = 1.0f});
    sandbox.Remove("mods\\Quillmoor.ini");
    fakeos::QueueChanges(fakeos::ActionRecords({kWrite, {kRemoved, u"Quillmoor.ini"}}));
    WatchConfigPass(moduleDirectory, watch, buffer);
    configtest::ExpectFields({.fov = 2.0f, .speedZ = 1.0f});
    const std::string ini = moduleDirectory + "\\Quillmoor.ini";
    EXPECT_EQ(sandbox.LogMessagesBesidesSummary(), (std::vector<std::string>{kChanged, kCannotRead, ini + kBadReason,
                                                                             kChanged, kCannotRead, ini + " not found"}));
    EXPECT_EQ(fakeos::OpenDirectoryCount(), 1);
}

}  // namespace

}  // namespace qm
