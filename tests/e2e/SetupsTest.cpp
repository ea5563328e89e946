// What players' set-ups do to the module: an ASI loader that makes its plugin
// folder current only while it loads, folder names outside the system's ANSI
// code page, settings only in the current directory, and the module installed
// twice.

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

const std::regex kPrefixed(R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\] (.*)$)");

std::vector<std::string> Messages(const std::string& log) {
    std::vector<std::string> out;
    for (const auto& line : e2e::SplitLines(log)) {
        std::smatch m;
        out.push_back(std::regex_match(line, m, kPrefixed) ? m[1].str() : "<no prefix> " + line);
    }
    return out;
}

size_t CountStarting(const std::vector<std::string>& messages, const std::string& start) {
    return static_cast<size_t>(
        std::count_if(messages.begin(), messages.end(), [&](const auto& m) { return m.rfind(start, 0) == 0; }));
}

bool WaitForText(const std::string& path, const std::string& text, e2e::Duration timeout = 20s) {
    for (auto end = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < end;) {
        if (e2e::ReadFileText(path).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

std::string Ini(const std::string& fov) { return "[common]\nfov-multiplier = " + fov + "\n"; }

// The start of the line that ends a load of the file at path (a Unix path).
std::string InForce(const std::string& path, const std::string& fov) {
    return "Settings in force from " + e2e::WindowsPath(path) + ": [common] fov-multiplier = " + fov;
}

// Saves path until its log shows expected: a save between two waits of the
// watch is not seen.
bool SaveUntil(e2e::WineCase& c, const std::string& relative, const std::string& contents, const std::string& log,
               const std::string& expected) {
    for (int attempt = 0; attempt < 10; ++attempt) {
        c.WriteFile(relative, contents);
        if (WaitForText(log, expected, 3s)) return true;
    }
    return false;
}

std::vector<float> FovMultipliers(const e2e::WineProcess& host) {
    std::vector<float> out;
    for (const auto& frame : e2e::HostLinesOf(e2e::CompleteLines(host.Output()), "frame"))
        out.push_back(frame.F("fov.cam") / frame.F("fov.host"));
    return out;
}

// An ASI loader: the plugin folder is current while the module loads, the
// game's folder again after. The log is the plugin folder's, whole: the lines
// of the first moments and those the tasks write later, after an earlier
// run's log was kept beside it and the file emptied.
TEST(Setups, UnderAnAsiLoaderOneLogInThePluginFolderHoldsTheWholeRun) {
    e2e::WineCase c;
    c.MakeDir("scripts");
    c.CopyIn(e2e::WinBinDir() + "/Quillmoor.dll", "scripts/Quillmoor.asi");
    c.RemoveFile("Quillmoor.dll");
    c.WriteFile("scripts/Quillmoor.ini", Ini("1.5"));
    const std::string earlier = "[2001-01-01 00:00:00.000] the last run\r\n";
    c.WriteFile("scripts/Quillmoor.log", earlier);
    auto& host = c.Start({"--plugin-dir", "scripts", "--mod", "Quillmoor.asi", "--log", "scripts\\Quillmoor.log",
                          "--wait-hooks", "--frames", "4"});
    ASSERT_EQ(host.WaitForExit(), 0) << host.Output() << host.Errors();
    ASSERT_NE(host.Output().find("hooks: done"), std::string::npos) << host.Output();

    EXPECT_FALSE(c.Exists("Quillmoor.log")) << c.ReadFile("Quillmoor.log");
    EXPECT_EQ(c.ReadFile("scripts/Quillmoor.previous.log"), earlier);
    const auto messages = Messages(c.ReadFile("scripts/Quillmoor.log"));
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0], e2e::FirstLogLine(c.Path("scripts/Quillmoor.asi")));
    EXPECT_EQ(CountStarting(messages, InForce(c.Path("scripts/Quillmoor.ini"), "1.5")), 1u);
    // Written seconds after the loader had made the game's folder current.
    EXPECT_EQ(CountStarting(messages, "Hooks active: 5 of 5"), 1u);
    EXPECT_EQ(CountStarting(messages, "<no prefix>"), 0u);
    EXPECT_EQ(FovMultipliers(host), std::vector<float>(4, 1.5f)) << host.Output();
}

// Folder names inside and outside the ANSI code page. Under Wine that code
// page follows the locale: with C.UTF-8 it is 1252 (Western), which holds é
// but neither Japanese nor Cyrillic. The settings beside the module are read
// and re-read at a save, and the log shows the path as it is.
struct FolderName {
    const char* name;
    const char* folder;
};

void PrintTo(const FolderName& f, std::ostream* out) { *out << f.name; }

class SetupsFolderNames : public testing::TestWithParam<FolderName> {};

bool HasUtf8Locale() {
    const std::string locales = e2e::RunCommand("locale -a 2>/dev/null");
    return locales.find("C.utf8") != std::string::npos || locales.find("C.UTF-8") != std::string::npos;
}

TEST_P(SetupsFolderNames, SettingsBesideTheModuleAreReadAndReloadedAndThePathLoggedAsItIs) {
    if (!HasUtf8Locale()) GTEST_SKIP() << "no C.UTF-8 locale, so Wine cannot name these folders";
    e2e::WineCase c;
    const std::string folder = std::string("mods/") + GetParam().folder;
    c.MakeDir(folder);
    c.CopyIn(e2e::WinBinDir() + "/Quillmoor.dll", folder + "/Quillmoor.dll");
    c.RemoveFile("Quillmoor.dll");
    c.WriteFile(folder + "/Quillmoor.ini", Ini("1.5"));
    e2e::StartOptions options;
    options.env = {"LC_ALL=C.UTF-8"};
    auto& host = c.Start({"--mod", e2e::WindowsPath(c.Path(folder + "/Quillmoor.dll")), "--run-ms", "300000"}, options);
    ASSERT_TRUE(host.WaitForOutput("load: ok")) << host.Output() << host.Errors();
    EXPECT_NE(host.Output().find(" acp=1252"), std::string::npos) << "not the code page this case is made for\n"
                                                                  << host.Output();
    ASSERT_TRUE(WaitForText(c.LogPath(), InForce(c.Path(folder + "/Quillmoor.ini"), "1.5"))) << c.Log();
    ASSERT_TRUE(SaveUntil(c, folder + "/Quillmoor.ini", Ini("2.5"), c.LogPath(),
                          InForce(c.Path(folder + "/Quillmoor.ini"), "2.5")))
        << c.Log();
    host.Kill();
    const auto messages = Messages(c.Log());
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0], e2e::FirstLogLine(c.Path(folder + "/Quillmoor.dll")));
    EXPECT_EQ(CountStarting(messages, "Cannot read config file."), 0u) << c.Log();
    EXPECT_EQ(CountStarting(messages, "Couldn't setup config file watch"), 0u) << c.Log();
    // Where a name is lost to the code page, a path shows "\??\".
    EXPECT_EQ(c.Log().find("\\?"), std::string::npos) << c.Log();

    // The preview takes the same path from its command line.
    e2e::StartOptions preview = options;
    preview.program = e2e::WinBinDir() + "/quillmoor-preview.exe";
    auto& tool = c.Start({e2e::WindowsPath(c.Path(folder + "/Quillmoor.ini"))}, preview);
    EXPECT_EQ(tool.WaitForExit(), 0) << tool.Output() << tool.Errors();
    EXPECT_NE(tool.Output().find("fov-multiplier = 2.5"), std::string::npos) << tool.Output();
}

INSTANTIATE_TEST_SUITE_P(Names, SetupsFolderNames,
                         testing::Values(FolderName{"InsideTheCodePage", "Spiele é"},
                                         FolderName{"Japanese", "ゲーム 模组"},
                                         FolderName{"Cyrillic", "моды"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The settings only in the current directory: read at start, and watched
// there, so a save while the game runs reloads it.
TEST(Setups, SettingsOnlyInTheCurrentDirectoryAreReloadedWhenSaved) {
    e2e::WineCase c;
    c.MakeDir("mods");
    c.CopyIn(e2e::WinBinDir() + "/Quillmoor.dll", "mods/Quillmoor.dll");
    c.RemoveFile("Quillmoor.dll");
    c.WriteFile("Quillmoor.ini", Ini("1.5"));
    auto& host = c.Start({"--mod", "mods\\Quillmoor.dll", "--run-ms", "300000"});
    ASSERT_TRUE(host.WaitForOutput("load: ok")) << host.Output() << host.Errors();
    ASSERT_TRUE(c.WaitForLog(InForce(c.Path("Quillmoor.ini"), "1.5"))) << c.Log();
    EXPECT_TRUE(e2e::SaveUntilLogged(c, Ini("2.5"), InForce(c.Path("Quillmoor.ini"), "2.5"))) << c.Log();
    // A save can come to the watch as more than one batch of changes, each
    // logged at once and loaded after a pause: the log is judged once every
    // change it names has had its load.
    std::string log;
    size_t changes = 0;
    size_t loads = 0;
    for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;) {
        log = c.Log();
        changes = CountStarting(Messages(log), "Config file changed");
        loads = CountStarting(Messages(log), "Settings in force");
        if (changes == loads - 1) break;
        std::this_thread::sleep_for(50ms);
    }
    host.Kill();
    EXPECT_EQ(changes, loads - 1) << log;
}

// Installed twice (in a mods folder and as an ASI plugin): the second copy
// says so in the first copy's log, which it leaves whole, and hooks nothing,
// so every adjustment is applied once.
TEST(Setups, ASecondCopyStaysInactiveAndTheCameraIsAdjustedOnce) {
    e2e::WineCase c;
    c.MakeDir("mods");
    c.MakeDir("scripts");
    c.CopyIn(e2e::WinBinDir() + "/Quillmoor.dll", "mods/Quillmoor.dll");
    c.CopyIn(e2e::WinBinDir() + "/Quillmoor.dll", "scripts/Quillmoor.asi");
    c.RemoveFile("Quillmoor.dll");
    c.WriteFile("mods/Quillmoor.ini", Ini("1.5"));
    c.WriteFile("scripts/Quillmoor.ini", Ini("1.5"));
    auto& host = c.Start({"--mod", "mods\\Quillmoor.dll", "--also-mod", "scripts\\Quillmoor.asi", "--wait-hooks",
                          "--frames", "6"});
    ASSERT_EQ(host.WaitForExit(), 0) << host.Output() << host.Errors();
    ASSERT_NE(host.Output().find("hooks: done"), std::string::npos) << host.Output();
    const auto output = host.OutputLines();
    EXPECT_EQ(std::count(output.begin(), output.end(), "load: ok"), 2) << host.Output();

    const auto messages = Messages(c.Log());
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0], e2e::FirstLogLine(c.Path("mods/Quillmoor.dll")));
    EXPECT_EQ(CountStarting(messages, "Quillmoor "), 2u) << c.Log();
    EXPECT_EQ(CountStarting(messages, "Quillmoor is already loaded from " + e2e::WindowsPath(c.Path("mods/Quillmoor.dll")) +
                                          "; this copy (" + e2e::WindowsPath(c.Path("scripts/Quillmoor.asi")) +
                                          ") stays inactive."),
              1u)
        << c.Log();
    EXPECT_EQ(CountStarting(messages, "Created hook: "), 5u) << c.Log();
    EXPECT_EQ(CountStarting(messages, "Settings in force from "), 1u) << c.Log();
    EXPECT_EQ(CountStarting(messages, "Hooks active: 5 of 5"), 1u) << c.Log();
    EXPECT_FALSE(c.Exists("Quillmoor.previous.log"));
    EXPECT_EQ(FovMultipliers(host), std::vector<float>(6, 1.5f)) << host.Output();
}

}  // namespace
