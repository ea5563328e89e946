#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "HostLines.h"
#include "WineWorld.h"

namespace {

using namespace std::chrono_literals;
using e2e::SaveUntilLogged;

constexpr const char* kChanged = "Config file changed";
constexpr const char* kCannotRead = "Cannot read config file.";
constexpr const char* kMissed = "Config file watch missed changes, reloading";

// A distance text that does not compile tells, through the line the module
// logs for it, which file a load read: Lua quotes the stray number.
std::string MarkedIni(const std::string& marker) {
    return "[common]\nfov-multiplier = 1.25\ndistance = d " + marker + "\n";
}
std::string MarkLine(const std::string& marker) {
    return "Distance expression does not compile: [string \"dist\"]:1: unexpected symbol near '" + marker + "'";
}

std::vector<std::string> Messages(const std::vector<std::string>& lines) {
    static const std::regex prefixed(R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\] (.*)$)");
    std::vector<std::string> out;
    for (const auto& line : lines) {
        std::smatch m;
        out.push_back(std::regex_match(line, m, prefixed) ? m[1].str() : "<no prefix> " + line);
    }
    return out;
}

size_t CountOf(const std::vector<std::string>& messages, const std::string& message) {
    return static_cast<size_t>(std::count(messages.begin(), messages.end(), message));
}

// Messages of the settings task only; the other tasks log in between.
std::vector<std::string> SettingsMessages(const e2e::WineCase& c) {
    std::vector<std::string> out;
    for (const auto& m : Messages(c.LogLines()))
        if (m == kChanged || m == kCannotRead || m.rfind("Distance expression does not compile: ", 0) == 0 ||
            m == "Couldn't setup config file watch" || m == kMissed)
            out.push_back(m);
    return out;
}

// fov.cam / fov.host of each complete frame line so far: the fov multiplier
// in effect at that frame.
std::vector<float> FovMultipliers(const e2e::WineProcess& host) {
    std::vector<float> out;
    for (const auto& frame : e2e::HostLinesOf(e2e::CompleteLines(host.Output()), "frame"))
        out.push_back(frame.F("fov.cam") / frame.F("fov.host"));
    return out;
}

// Polls the frames until one shows this multiplier.
bool WaitForFovMultiplier(const e2e::WineProcess& host, float multiplier, size_t from = 0) {
    for (int i = 0; i < 200; ++i) {
        const auto seen = FovMultipliers(host);
        for (size_t f = from; f < seen.size(); ++f)
            if (seen[f] == multiplier) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// Writes in the module's directory reload the file beside the module; a bad
// file is logged after the change and rejected, and the watch goes on.
TEST(ConfigWatchE2e, SavingTheFileReloadsItAndABadFileIsRejected) {
    e2e::WineCase c;
    c.WriteFile("Quillmoor.ini", MarkedIni("1111"));
    // The host outlives every wait below, however many saves go unseen; the
    // case ends it.
    auto& host = c.Start({"--run-ms", "300000"});
    ASSERT_TRUE(host.WaitForOutput("load: ok")) << host.Output() << host.Errors();
    ASSERT_TRUE(c.WaitForLog(MarkLine("1111"))) << c.Log();

    ASSERT_TRUE(SaveUntilLogged(c, MarkedIni("2222"), MarkLine("2222"))) << c.Log();
    ASSERT_TRUE(SaveUntilLogged(c, "[common]\nfov-multiplier = 3\nstray\n", kCannotRead)) << c.Log();
    // Still watching after a rejected file.
    ASSERT_TRUE(SaveUntilLogged(c, MarkedIni("3333"), MarkLine("3333"))) << c.Log();
    host.Kill();

    // The first load, then each reload as a "Config file changed" followed
    // by what that load logged; a save may be reported more than once, and
    // the last change may have been cut short by the kill.
    const auto settings = SettingsMessages(c);
    ASSERT_FALSE(settings.empty());
    EXPECT_EQ(settings.front(), MarkLine("1111")) << c.Log();
    std::vector<std::string> outcomes;
    for (size_t i = 1; i < settings.size(); i += 2) {
        ASSERT_EQ(settings[i], kChanged) << c.Log();
        if (i + 1 == settings.size()) break;
        ASSERT_NE(settings[i + 1], kChanged) << c.Log();
        if (outcomes.empty() || outcomes.back() != settings[i + 1]) outcomes.push_back(settings[i + 1]);
    }
    EXPECT_EQ(outcomes, (std::vector<std::string>{MarkLine("2222"), kCannotRead, MarkLine("3333")})) << c.Log();
}

// What the host's camera receives: a rejected file changes none of the values
// in effect, and the next good save does.
TEST(ConfigWatchE2e, BadFileLeavesTheValuesInEffect) {
    e2e::WineCase c;
    c.WriteFile("Quillmoor.ini", "[common]\nfov-multiplier = 2\n");
    // Frames enough to outlast every wait below; the case ends the host.
    auto& host = c.Start({"--wait-hooks", "--frames", "12000", "--frame-ms", "25"});
    ASSERT_TRUE(host.WaitForOutput("load: ok")) << host.Output() << host.Errors();
    ASSERT_TRUE(WaitForFovMultiplier(host, 2.0f)) << host.Output() << c.Log();

    ASSERT_TRUE(SaveUntilLogged(c, "[common]\nfov-multiplier = 3\nstray\n", kCannotRead)) << c.Log();
    // Frames well after the rejected load still show the old value.
    const size_t rejectedAt = FovMultipliers(host).size();
    std::this_thread::sleep_for(1s);
    const size_t settled = FovMultipliers(host).size();
    ASSERT_GT(settled, rejectedAt) << host.Output();

    ASSERT_TRUE(SaveUntilLogged(c, "[common]\nfov-multiplier = 1.5\ndistance = d 4444\n", MarkLine("4444")))
        << c.Log();
    ASSERT_TRUE(WaitForFovMultiplier(host, 1.5f, settled)) << host.Output() << c.Log();
    host.Kill();

    const auto seen = FovMultipliers(host);
    for (size_t f = 0; f < seen.size(); ++f) {
        SCOPED_TRACE("frame line " + std::to_string(f));
        if (f < settled)
            EXPECT_EQ(seen[f], 2.0f);
        else
            EXPECT_TRUE(seen[f] == 2.0f || seen[f] == 1.5f) << seen[f];
    }
    EXPECT_EQ(seen.back(), 1.5f);
}

// Other files in the module's directory (the log among them, which lies there
// in this case) and a settings file in a subdirectory wake the watch but bring
// no reload: every reload below is of the file beside the module.
TEST(ConfigWatchE2e, OtherFilesAndSubdirectoriesBringNoReload) {
    e2e::WineCase c;
    c.WriteFile("Quillmoor.ini", MarkedIni("1111"));
    c.MakeDir("sub");
    auto& host = c.Start({"--run-ms", "300000"});
    ASSERT_TRUE(host.WaitForOutput("load: ok")) << host.Output() << host.Errors();
    ASSERT_TRUE(c.WaitForLog(MarkLine("1111"))) << c.Log();
    // The watch is up once a save is seen.
    ASSERT_TRUE(SaveUntilLogged(c, MarkedIni("2222"), MarkLine("2222"))) << c.Log();

    // Let any second report of that save come and go.
    std::this_thread::sleep_for(1s);
    const size_t before = SettingsMessages(c).size();
    for (int i = 0; i < 3; ++i) {
        c.WriteFile("other.txt", "write " + std::to_string(i) + "\n");
        c.WriteFile("sub/Quillmoor.ini", MarkedIni("9999"));
        std::this_thread::sleep_for(300ms);
    }
    ASSERT_TRUE(SaveUntilLogged(c, MarkedIni("3333"), MarkLine("3333"))) << c.Log();
    host.Kill();

    // A reload for any of those writes would have come before the last save's
    // and logged 2222 again.
    const auto settings = SettingsMessages(c);
    ASSERT_GE(settings.size(), before + 2) << c.Log();
    EXPECT_EQ(std::vector<std::string>(settings.begin() + static_cast<std::ptrdiff_t>(before),
                                       settings.begin() + static_cast<std::ptrdiff_t>(before) + 2),
              (std::vector<std::string>{kChanged, MarkLine("3333")}))
        << c.Log();
    EXPECT_EQ(CountOf(settings, MarkLine("9999")), 0u) << c.Log();
}

struct FirstLoadCase {
    const char* name;
    bool moduleIni;
    bool currentIni;
    std::vector<std::string> expected;
    float fovMultiplier;  // in effect at the first frames
};

void PrintTo(const FirstLoadCase& c, std::ostream* out) { *out << c.name; }

class ConfigFirstLoadE2e : public testing::TestWithParam<FirstLoadCase> {};

// The game started from another directory than the module's: the first load
// reads the file beside the module, the current directory's only when there
// is none beside it, and a failure is logged once.
TEST_P(ConfigFirstLoadE2e, ReadsTheFileBesideTheModule) {
    const FirstLoadCase& p = GetParam();
    e2e::WineCase c;
    c.MakeDir("elsewhere");
    if (p.moduleIni) c.WriteFile("Quillmoor.ini", MarkedIni("1111"));
    if (p.currentIni) c.WriteFile("elsewhere/Quillmoor.ini", "[common]\nfov-multiplier = 1.75\ndistance = d 2222\n");
    e2e::StartOptions options;
    options.workDir = "elsewhere";
    options.program = c.Path("host.exe");
    auto& host = c.Start({"--wait-hooks", "--frames", "4"}, options);
    EXPECT_EQ(host.WaitForExit(), 0) << host.Output() << host.Errors();
    EXPECT_NE(host.Output().find("load: ok"), std::string::npos) << host.Output();
    // The log lies in the current directory.
    ASSERT_EQ(c.LogPath(), c.Path("elsewhere/Quillmoor.log"));
    EXPECT_EQ(SettingsMessages(c), p.expected) << c.Log();
    EXPECT_EQ(FovMultipliers(host), std::vector<float>(4, p.fovMultiplier)) << host.Output();
}

const FirstLoadCase kFirstLoads[] = {
    {"BothFiles", true, true, {MarkLine("1111")}, 1.25f},
    {"OnlyBesideTheModule", true, false, {MarkLine("1111")}, 1.25f},
    {"OnlyInCurrentDirectory", false, true, {MarkLine("2222")}, 1.75f},
    {"Neither", false, false, {kCannotRead}, 1.0f},
};

INSTANTIATE_TEST_SUITE_P(Cases, ConfigFirstLoadE2e, testing::ValuesIn(kFirstLoads),
                         [](const testing::TestParamInfo<FirstLoadCase>& info) { return info.param.name; });

// Milliseconds since the Unix epoch of a log line's local time stamp, or -1.
int64_t StampMs(const std::string& line) {
    std::tm t{};
    int ms = 0;
    if (std::sscanf(line.c_str(), "[%d-%d-%d %d:%d:%d.%d]", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
                    &t.tm_sec, &ms) != 7)
        return -1;
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    t.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&t)) * 1000 + ms;
}

// Waits for a log line ending in message; its time stamp, or -1.
int64_t WaitForLogLine(const e2e::WineCase& c, const std::string& message, e2e::Duration timeout = 10s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    do {
        for (const auto& line : c.LogLines())
            if (line.size() >= message.size() && line.compare(line.size() - message.size(), message.size(), message) == 0)
                return StampMs(line);
        std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < end);
    return -1;
}

// A host that outlives every wait of a case (the case ends it), its first
// load done and the watch shown to be up by one save seen.
e2e::WineProcess& StartWatched(e2e::WineCase& c) {
    c.WriteFile("Quillmoor.ini", MarkedIni("1111"));
    auto& host = c.Start({"--run-ms", "300000"});
    EXPECT_TRUE(host.WaitForOutput("load: ok")) << host.Output() << host.Errors();
    EXPECT_TRUE(c.WaitForLog(MarkLine("1111"))) << c.Log();
    EXPECT_TRUE(SaveUntilLogged(c, MarkedIni("1000"), MarkLine("1000"))) << c.Log();
    // A write may come as two batches; let the second come and go.
    std::this_thread::sleep_for(1s);
    return host;
}

// Another program rewrites a file in the module's folder every few
// milliseconds for the whole run: each save still takes effect within a
// second of its write.
TEST(ConfigWatchE2e, EverySaveIsSeenInABusyFolder) {
    e2e::WineCase c;
    c.CopyIn(e2e::TestProgramsDir() + "/saver.exe");
    auto& host = StartWatched(c);
    ASSERT_FALSE(HasFailure());
    e2e::StartOptions options;
    options.program = "saver.exe";
    auto& busy = c.Start({"busy", "busy.txt", "3", "120000"}, options);
    ASSERT_TRUE(busy.WaitForOutput("busy: ok")) << busy.Output();
    std::this_thread::sleep_for(300ms);

    for (int save = 0; save < 6; ++save) {
        SCOPED_TRACE("save " + std::to_string(save));
        // Saves at varying points of the watch's cycle.
        std::this_thread::sleep_for(std::chrono::milliseconds(150 + 170 * save));
        const std::string marker = std::to_string(2000 + save);
        const int64_t written = e2e::UnixTimeMs();
        c.WriteFile("Quillmoor.ini", MarkedIni(marker));
        const int64_t loaded = WaitForLogLine(c, MarkLine(marker));
        ASSERT_GE(loaded, 0) << c.Log();
        // The stamp has milliseconds, the clock of the write too.
        EXPECT_LE(loaded - written, 1000) << c.Log();
    }
    EXPECT_TRUE(busy.Running()) << busy.Output();
    busy.Kill();
    host.Kill();
}

struct ReplaceCase {
    const char* name;
    std::vector<std::string> saverArgs;  // after the mode; "new.ini" holds the new text
    std::string done;                    // the saver's last line
};

void PrintTo(const ReplaceCase& c, std::ostream* out) { *out << c.name; }

class ConfigSaveKindsE2e : public testing::TestWithParam<ReplaceCase> {};

// Editors' ways of saving, done by a Windows program beside the game: the
// new text takes effect, and no load ever finds the file missing on the way
// (the removal in the middle of a save reloads nothing).
TEST_P(ConfigSaveKindsE2e, TakesEffect) {
    e2e::WineCase c;
    c.CopyIn(e2e::TestProgramsDir() + "/saver.exe");
    auto& host = StartWatched(c);
    ASSERT_FALSE(HasFailure());
    for (const std::string marker : {"3001", "3002"}) {
        c.WriteFile("new.ini", MarkedIni(marker));
        e2e::StartOptions options;
        options.program = "saver.exe";
        auto& saver = c.Start(GetParam().saverArgs, options);
        EXPECT_EQ(saver.WaitForExit(), 0) << saver.Output();
        ASSERT_NE(saver.Output().find(GetParam().done), std::string::npos) << saver.Output();
        // The host's wait: the case's own follows the saver, which has ended.
        ASSERT_TRUE(host.WaitForLog(MarkLine(marker), 5s)) << c.Log();
        // A late record of this save may bring one more reload; a removal
        // during its pause would leave that reload nothing to read.
        std::this_thread::sleep_for(1s);
    }
    host.Kill();
    EXPECT_EQ(CountOf(SettingsMessages(c), kCannotRead), 0u) << c.Log();
}

const ReplaceCase kSaveKinds[] = {
    {"MoveFileExOverTheFile", {"replace", "new.ini", "Quillmoor.ini"}, "replace: ok"},
    {"WriteThenRename", {"rename-save", "Quillmoor.ini", "new.ini"}, "rename-save: ok"},
    // Long enough apart that the removal comes as a batch of its own.
    {"DeleteThenRecreate", {"recreate", "Quillmoor.ini", "new.ini", "700"}, "recreate: ok"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ConfigSaveKindsE2e, testing::ValuesIn(kSaveKinds),
                         [](const testing::TestParamInfo<ReplaceCase>& info) { return info.param.name; });

// The file deleted and left so: no reload, the values stay, and a later
// save brings it back.
TEST(ConfigWatchE2e, DeletingTheFileAloneReloadsNothing) {
    e2e::WineCase c;
    auto& host = StartWatched(c);
    ASSERT_FALSE(HasFailure());
    const size_t before = SettingsMessages(c).size();
    c.RemoveFile("Quillmoor.ini");
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(SettingsMessages(c).size(), before) << c.Log();
    c.WriteFile("Quillmoor.ini", MarkedIni("4001"));
    EXPECT_TRUE(c.WaitForLog(MarkLine("4001"), 5s)) << c.Log();
    host.Kill();
    EXPECT_EQ(CountOf(SettingsMessages(c), kCannotRead), 0u) << c.Log();
}

// Hundreds of files created at once while the watch sleeps after a save:
// their records cannot fit, the system drops them, the module says so and
// reads the file; the save made meanwhile takes effect, and so do later ones.
TEST(ConfigWatchE2e, ABurstOfFilesDoesNotEndLiveReload) {
    e2e::WineCase c;
    auto& host = StartWatched(c);
    ASSERT_FALSE(HasFailure());
    const size_t changed = CountOf(SettingsMessages(c), kChanged);
    c.WriteFile("Quillmoor.ini", MarkedIni("5001"));
    for (int i = 0; i < 200 && CountOf(SettingsMessages(c), kChanged) == changed; ++i)
        std::this_thread::sleep_for(5ms);
    for (int i = 0; i < 400; ++i) c.WriteFile("burst-" + std::to_string(i) + ".txt", "");
    c.WriteFile("Quillmoor.ini", MarkedIni("5002"));
    ASSERT_TRUE(c.WaitForLog(MarkLine("5002"), 5s)) << c.Log();
    ASSERT_TRUE(c.WaitForLog(kMissed, 5s)) << c.Log();

    for (const std::string marker : {"5003", "5004"}) {
        std::this_thread::sleep_for(500ms);
        c.WriteFile("Quillmoor.ini", MarkedIni(marker));
        ASSERT_TRUE(c.WaitForLog(MarkLine(marker), 5s)) << c.Log();
    }
    host.Kill();
}

// A second save while the watch pauses after the first: the last load reads
// the second, whatever came in between.
TEST(ConfigWatchE2e, ASecondSaveDuringThePauseWins) {
    e2e::WineCase c;
    auto& host = StartWatched(c);
    ASSERT_FALSE(HasFailure());
    bool duringPause = false;
    std::string second;
    // The test sees the first save's line late on a loaded machine; only a
    // second save written before that save's load counts.
    for (int attempt = 0; attempt < 5 && !duringPause; ++attempt) {
        const std::string first = std::to_string(6000 + 2 * attempt);
        second = std::to_string(6001 + 2 * attempt);
        const size_t changed = CountOf(SettingsMessages(c), kChanged);
        c.WriteFile("Quillmoor.ini", MarkedIni(first));
        for (int i = 0; i < 1000 && CountOf(SettingsMessages(c), kChanged) == changed; ++i)
            std::this_thread::sleep_for(2ms);
        duringPause = CountOf(SettingsMessages(c), MarkLine(first)) == 0;
        c.WriteFile("Quillmoor.ini", MarkedIni(second));
        duringPause = duringPause && CountOf(SettingsMessages(c), MarkLine(first)) == 0;
        ASSERT_TRUE(c.WaitForLog(MarkLine(second), 5s)) << c.Log();
        // Whatever the second save's own records bring comes and goes.
        std::this_thread::sleep_for(1500ms);
        ASSERT_EQ(SettingsMessages(c).back(), MarkLine(second)) << c.Log();
    }
    EXPECT_TRUE(duringPause) << c.Log();
    host.Kill();
}

}  // namespace
