#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "HostLines.h"
#include "WineWorld.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kChanged = "Config file changed";
constexpr const char* kCannotRead = "Cannot read config file.";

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
            m == "Couldn't setup config file watch")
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

// A save can land between two waits, where no wait sees it; save again until
// the module shows it read the file.
bool SaveUntilLogged(e2e::WineCase& c, const std::string& contents, const std::string& expected) {
    for (int attempt = 0; attempt < 10; ++attempt) {
        c.WriteFile("Quillmoor.ini", contents);
        if (c.WaitForLog(expected, 3s)) return true;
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

}  // namespace
