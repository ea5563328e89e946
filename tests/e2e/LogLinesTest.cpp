// The lines that explain a load to the player, as the module writes them in
// the game: the values in force and the file they came from, the warnings
// about names that are no settings, and why a file was rejected, with its
// full Windows path.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "HostLines.h"
#include "WineWorld.h"

namespace {

using namespace std::chrono_literals;
using e2e::SaveUntilLogged;

std::vector<std::string> Messages(const e2e::WineCase& c) {
    std::vector<std::string> out;
    for (const auto& line : e2e::ParseLog(c.LogLines())) out.push_back(line.message);
    return out;
}

// What follows the line that starts with first, or "" when there is none.
std::string After(const std::vector<std::string>& messages, const std::string& first) {
    for (size_t i = 0; i + 1 < messages.size(); ++i)
        if (messages[i] == first) return messages[i + 1];
    return "";
}

TEST(LogLines, AGoodLoadNamesItsFileItsValuesAndItsTyposThenABadSaveItsLineAndReason) {
    e2e::WineCase c;
    c.WriteFile("Quillmoor.ini",
                "[common]\nfov-multiplier = 1.5\nfov-multipler = 2\ndistance = d * 2\ntoggle-key = F5\n"
                "[pivot]\nspeed-multiplier = 2\n[camera]\nzoom = 3\n");
    auto& host = c.Start({"--wait-hooks", "--frames", "100000", "--frame-ms", "5"});
    const std::string ini = e2e::WindowsPath(c.Path("Quillmoor.ini"));
    const std::string summary =
        "Settings in force from " + ini +
        ": [common] fov-multiplier = 1.5, y-offset = 0, distance = d * 2, distance-multiplier = 1, toggle-key = F5; "
        "[free-aim] x-offset = 0; [lock-on] x-offset-multiplier = 1; [pivot] speed-multiplier = 2, "
        "speed-multiplier-z = 2; [keys] fov-up = (none), fov-down = (none), fov-step = 1.05, distance-out = (none), "
        "distance-in = (none), distance-step = 1.05, reset = (none), save = (none)";
    ASSERT_TRUE(c.WaitForLog("] " + summary + "\r\n", 30s)) << c.Log();
    const auto first = Messages(c);
    std::vector<std::string> warnings;
    for (const auto& m : first)
        if (m.rfind("Settings warning: ", 0) == 0) warnings.push_back(m);
    EXPECT_EQ(warnings,
              (std::vector<std::string>{
                  "Settings warning: line 3: [common] fov-multipler is not a Quillmoor setting and is ignored (a typo "
                  "of fov-multiplier?)",
                  "Settings warning: line 8: [camera] is not a Quillmoor section, so its keys are ignored (the "
                  "sections are [common], [free-aim], [lock-on], [pivot] and [keys])"}))
        << c.Log();
    ASSERT_TRUE(host.WaitForOutput("hooks: done", 60s)) << host.Output();

    // Line 3 of the saved file is no INI line at all.
    const std::string reason = ini + " is rejected as a whole because of line 3: \"wider view please\" is neither a "
                                     "[section], a key = value line nor a ; comment";
    ASSERT_TRUE(SaveUntilLogged(c, "[common]\nfov-multiplier = 3\nwider view please\n", "] " + reason + "\r\n"))
        << c.Log();
    EXPECT_EQ(After(Messages(c), "Cannot read config file."), reason) << c.Log();
    // Saved as UTF-16 by a text editor: said as such, never the raw bytes.
    const std::string utf16 = ini + " is rejected as a whole because of its encoding: it is saved as UTF-16 (Notepad's "
                                    "\"Unicode\"), which the INI reader cannot read; save it as UTF-8";
    ASSERT_TRUE(SaveUntilLogged(c, std::string("\xFF\xFE[\0c\0]\0\r\0\n\0", 12), "] " + utf16 + "\r\n")) << c.Log();
    host.Kill();
}

TEST(LogLines, NoFileAtStartSaysNotFoundWithTheFullPathOfTheLastFileTried) {
    e2e::WineCase c;
    auto& host = c.Start({"--run-ms", "1500"});
    // The file beside the module is missing, and so is the one in the
    // current folder the first load falls back to (the same folder here).
    ASSERT_TRUE(c.WaitForLog("] Cannot read config file.", 30s)) << c.Log();
    ASSERT_TRUE(c.WaitForLog("not found", 5s)) << c.Log();
    EXPECT_EQ(After(Messages(c), "Cannot read config file."), e2e::WindowsPath(c.Path("Quillmoor.ini")) + " not found")
        << c.Log();
    EXPECT_EQ(host.WaitForExit(), 0);
}

}  // namespace
