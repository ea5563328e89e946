// The toggle key pressed for real: host.exe shows its window under a private
// X server, xdotool presses the key on that window, and the frames show the
// camera as the game made it until the key is pressed again.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "HostLines.h"
#include "WineWorld.h"

namespace {

using namespace std::chrono_literals;

std::string Ini(const std::string& toggleKey) {
    return "[common]\n"
           "fov-multiplier = 2\n"
           "y-offset = 0.5\n"
           "distance = d * 3\n"
           "toggle-key = " + toggleKey + "\n"
           "[free-aim]\n"
           "x-offset = 3\n"
           "[pivot]\n"
           "speed-multiplier = 4\n";
}

std::vector<e2e::HostLine> Frames(const e2e::WineProcess& host) {
    return e2e::HostLinesOf(e2e::CompleteLines(host.Output()), "frame");
}

bool Adjusted(const e2e::HostLine& f) {
    return f.F("fov.cam") == 2 * f.F("fov.host") && f.F("xoff.cam") == 3.0f && f.F("dist.cam") == 3 * f.F("dist.host") &&
           f.F("pivoty.cam") == f.F("pivoty.host") + 0.5f && f.F("speed.cam") == 4 * f.F("speed.host") &&
           f.F("speedz.cam") == 4 * f.F("speedz.host");
}

bool GamesOwn(const e2e::HostLine& f) {
    for (const char* field : {"fov", "xoff", "dist", "pivoty", "speed", "speedz"})
        if (f.S(std::string(field) + ".cam") != f.S(std::string(field) + ".host")) return false;
    return true;
}

class ToggleKey : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(x.Ok()) << x.Error(); }

    // host.exe in its window on the private display, running frames until
    // the case ends, all in one phase so that only the key changes them.
    e2e::WineProcess& StartInWindow() {
        e2e::StartOptions options;
        options.display = x.Display();
        return c.Start({"--window", "--wait-hooks", "--frames", "100000", "--frame-ms", "5", "--phase-frames",
                        "1000000"},
                       options);
    }

    // A real press: down, held as a finger holds it, up; sent to the window
    // that has the X focus, as the keyboard would.
    void Press(const char* key) {
        const std::string env = "DISPLAY=" + x.Display() + " ";
        int status = -1;
        const std::string out = e2e::RunCommand(env + "xdotool search --name 'Quillmoor host' windowfocus --sync " +
                                                    "keydown " + key + " sleep 0.15 keyup " + key + " 2>&1",
                                                &status);
        ASSERT_EQ(status, 0) << out;
    }

    // Frames printed after the log shows message, all of them as check says.
    void ExpectFramesAfter(const e2e::WineProcess& host, const std::string& message, bool (*check)(const e2e::HostLine&),
                           const char* what) {
        ASSERT_TRUE(c.WaitForLog(message, 20s)) << c.Log();
        // The switch comes before its line; a frame already under way may
        // still show the state before it.
        const size_t from = Frames(host).size() + 2;
        for (auto until = std::chrono::steady_clock::now() + 60s;
             Frames(host).size() < from + 30 && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(50ms);
        const auto frames = Frames(host);
        ASSERT_GE(frames.size(), from + 30) << "the frames stopped";
        for (size_t i = from; i < frames.size(); ++i) ASSERT_TRUE(check(frames[i])) << what << ": " << frames[i].text;
    }

    e2e::WineCase c;
    e2e::Xvfb x{c.Path("xvfb.log")};
};

TEST_F(ToggleKey, PressSwitchesEveryAdjustmentOffAndThePressAfterOnAgain) {
    c.WriteFile("Quillmoor.ini", Ini("F5"));
    auto& host = StartInWindow();
    ASSERT_TRUE(host.WaitForOutput("window: shown", 60s)) << host.Output() << host.Errors();
    ASSERT_TRUE(host.WaitForOutput("foreground=yes", 1s)) << host.Output();
    ASSERT_TRUE(host.WaitForOutput("hooks: done", 60s)) << host.Output();
    ASSERT_TRUE(host.WaitForOutput("\nframe=20 ", 30s)) << host.Output();
    ASSERT_TRUE(Adjusted(Frames(host).back())) << Frames(host).back().text;

    Press("F5");
    ExpectFramesAfter(host, "] Toggle key F5 pressed: camera adjustments off, the camera is the game's own", GamesOwn,
                      "switched off");
    Press("F5");
    ExpectFramesAfter(host, "] Toggle key F5 pressed: camera adjustments on", Adjusted, "switched on again");

    // The window saw each press once, and the log has one line per switch.
    const auto log = e2e::ParseLog(c.LogLines());
    EXPECT_EQ(e2e::CountMessages(log, "Toggle key F5 pressed: camera adjustments off, the camera is the game's own"), 1u);
    EXPECT_EQ(e2e::CountMessages(log, "Toggle key F5 pressed: camera adjustments on"), 1u);
    size_t downs = 0;
    for (const auto& line : host.OutputLines()) downs += line == "window: key down vk=0x74";
    EXPECT_EQ(downs, 2u) << host.Output();
    for (const auto& f : Frames(host)) ASSERT_EQ(f.S("args"), "ok") << f.text;
    host.Kill();
}

TEST_F(ToggleKey, OtherKeysAndAnUnknownKeyNameSwitchNothing) {
    c.WriteFile("Quillmoor.ini", Ini("F25"));
    auto& host = StartInWindow();
    ASSERT_TRUE(host.WaitForOutput("hooks: done", 60s)) << host.Output() << host.Errors();
    ASSERT_TRUE(c.WaitForLog("] Unknown key name in toggle-key: \"F25\"; it stays empty (no key). Key names: F1-F24, ",
                             5s))
        << c.Log();
    Press("F5");
    Press("F13");  // a key of its own, but not the toggle key
    Press("q");
    ASSERT_TRUE(host.WaitForOutput("window: key down vk=0x51", 20s)) << host.Output();
    const size_t from = Frames(host).size();
    ASSERT_TRUE(host.WaitForOutput("\nframe=" + std::to_string(from + 100) + " ", 60s));
    for (const auto& f : Frames(host)) ASSERT_TRUE(Adjusted(f)) << f.text;
    EXPECT_EQ(c.Log().find("Toggle key"), std::string::npos) << c.Log();
    host.Kill();
}

}  // namespace
