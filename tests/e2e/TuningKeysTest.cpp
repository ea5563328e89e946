// The keys that tune the camera, pressed for real: host.exe shows its window
// under a private X server and xdotool presses the keys on it, or a stand-in
// xinput1_4.dll plays a gamepad chord; the frames show each value in force,
// the log each press, and a save reloads to the very values in force.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "HostLines.h"
#include "WineWorld.h"

namespace {

using namespace std::chrono_literals;

std::vector<e2e::HostLine> Frames(const e2e::WineProcess& host) {
    return e2e::HostLinesOf(e2e::CompleteLines(host.Output()), "frame");
}

bool Near(float a, float b) { return std::fabs(a - b) <= 1e-6f * std::fabs(b); }

// The field of view and the distance in force, as the camera got them (the
// file's distance expression is d * 3).
struct InForce {
    float fov, distance;
    bool In(const e2e::HostLine& f) const {
        return Near(f.F("fov.cam"), fov * f.F("fov.host")) && Near(f.F("dist.cam"), 3 * distance * f.F("dist.host"));
    }
};

class TuningKeys : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(x.Ok()) << x.Error(); }

    e2e::WineProcess& StartInWindow(const std::vector<std::string>& env = {}) {
        e2e::StartOptions options;
        options.display = x.Display();
        options.env = env;
        auto& host = c.Start({"--window", "--wait-hooks", "--frames", "100000", "--frame-ms", "5", "--phase-frames",
                              "1000000"},
                             options);
        EXPECT_TRUE(host.WaitForOutput("window: shown", 60s)) << host.Output() << host.Errors();
        EXPECT_TRUE(host.WaitForOutput("hooks: done", 60s)) << host.Output();
        return host;
    }

    void Press(const char* key) {
        int status = -1;
        const std::string out =
            e2e::RunCommand("DISPLAY=" + x.Display() + " xdotool search --name 'Quillmoor host' windowfocus --sync " +
                                "keydown " + key + " sleep 0.1 keyup " + key + " 2>&1",
                            &status);
        ASSERT_EQ(status, 0) << out;
    }

    // The frames from the one after the frame under way, once 20 more came.
    std::vector<e2e::HostLine> NextFrames(const e2e::WineProcess& host, size_t& from) {
        from = Frames(host).size() + 2;
        for (auto until = std::chrono::steady_clock::now() + 60s;
             Frames(host).size() < from + 20 && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(20ms);
        const auto frames = Frames(host);
        EXPECT_GE(frames.size(), from + 20) << "the frames stopped";
        return frames;
    }

    // Once the log shows message, the frames after the one under way all
    // hold want.
    void ExpectFramesAfter(const e2e::WineProcess& host, const std::string& message, InForce want) {
        ASSERT_TRUE(c.WaitForLog("] " + message + "\r\n", 20s)) << c.Log();
        size_t from = 0;
        const auto frames = NextFrames(host, from);
        for (size_t i = from; i < frames.size(); ++i)
            ASSERT_TRUE(want.In(frames[i])) << message << ": " << frames[i].text;
    }

    e2e::WineCase c;
    e2e::Xvfb x{c.Path("xvfb.log")};
};

TEST_F(TuningKeys, PressesStepTheViewResetBringsBackTheFileAndSaveReloadsToTheSameValues) {
    const std::string ini =
        "; tuned in the game\r\n[common]\r\nfov-multiplier = 2   ; wide\r\ndistance = d * 3\r\n\r\n[keys]\r\n"
        "fov-up = PageUp\r\ndistance-out = End\r\nreset = Home\r\nsave = Ctrl+Insert\r\n";
    c.WriteFile("Quillmoor.ini", ini);
    auto& host = StartInWindow();
    ASSERT_TRUE(host.WaitForOutput("\nframe=20 ", 30s)) << host.Output();

    Press("Prior");  // X's name of PageUp
    ExpectFramesAfter(host, "Field of view x2.1 (key PageUp)", {2.0f * 1.05f, 1.0f});
    Press("Prior");
    const float fov = 2.0f * (1.05f * 1.05f);
    ExpectFramesAfter(host, "Field of view x2.2 (key PageUp)", {fov, 1.0f});
    Press("End");
    ExpectFramesAfter(host, "Distance x1.05 (key End)", {fov, 1.05f});
    Press("Home");
    ExpectFramesAfter(host, "Field of view x2 and distance x1, as the file gives them (key Home)", {2.0f, 1.0f});

    Press("Prior");
    Press("End");
    ASSERT_TRUE(c.WaitForLog("] Distance x1.05 (key End)\r\n", 20s));
    Press("ctrl+Insert");
    const std::string path = e2e::WindowsPath(c.Path("Quillmoor.ini"));
    ExpectFramesAfter(host, "Saved field of view x2.1 and distance x1.05 into " + path + " (key Ctrl+Insert)",
                      {2.0f * 1.05f, 1.05f});
    // The watch reloads the saved file: its values are those in force, so
    // not one frame from the save on shows anything else.
    const size_t saved = Frames(host).size();
    ASSERT_TRUE(c.WaitForLog("] Settings in force from " + path +
                                 ": [common] fov-multiplier = 2.1, y-offset = 0, distance = d * 3, "
                                 "distance-multiplier = 1.05, ",
                             20s))
        << c.Log();
    size_t from = 0;
    const auto frames = NextFrames(host, from);
    for (size_t i = saved; i < frames.size(); ++i)
        ASSERT_TRUE((InForce{2.0f * 1.05f, 1.05f}.In(frames[i]))) << frames[i].text;

    EXPECT_EQ(c.ReadFile("Quillmoor.ini"),
              "; tuned in the game\r\n[common]\r\nfov-multiplier = 2.1   ; wide\r\ndistance = d * 3\r\n"
              "distance-multiplier = 1.05\r\n\r\n[keys]\r\nfov-up = PageUp\r\ndistance-out = End\r\nreset = Home\r\n"
              "save = Ctrl+Insert\r\n");
    EXPECT_FALSE(c.Exists("Quillmoor.ini.saving"));
    const auto log = e2e::ParseLog(c.LogLines());
    EXPECT_EQ(e2e::CountMessages(log, "Field of view x2.1 (key PageUp)"), 2u) << c.Log();
    host.Kill();
}

TEST_F(TuningKeys, AGamepadChordCountsOncePerPressThroughXInput) {
    c.WriteFile("Quillmoor.ini",
                "[common]\nfov-multiplier = 2\ndistance = d * 3\n[keys]\nfov-up = Pad:Back+DPadUp\n"
                "distance-in = Pad:DPadUp\n");
    c.CopyIn(e2e::WinBinDir() + "/../xinput/xinput1_4.dll");
    // Back, then DPadUp with it (the chord), held; let go; the chord again.
    c.WriteFile("xinput-script.txt", "# reads  buttons\n10 0000\n10 0020\n25 0021\n50 0000\n25 0021\n10 0000\n");
    auto& host = StartInWindow({"WINEDLLOVERRIDES=mscoree,mshtml=;xinput1_4=n"});
    ASSERT_TRUE(c.WaitForLog("] Gamepad chords are read through xinput1_4.dll\r\n", 20s)) << c.Log();
    ExpectFramesAfter(host, "Field of view x2.1 (key Pad:Back+DPadUp)", {2.0f * 1.05f, 1.0f});
    ExpectFramesAfter(host, "Field of view x2.2 (key Pad:Back+DPadUp)", {2.0f * (1.05f * 1.05f), 1.0f});
    ASSERT_TRUE(host.WaitForOutput("xinput: step 6 buttons=0000", 20s)) << host.Output();
    const auto log = e2e::ParseLog(c.LogLines());
    EXPECT_EQ(e2e::CountMessages(log, "Field of view x2.1 (key Pad:Back+DPadUp)"), 1u) << c.Log();
    EXPECT_EQ(e2e::CountMessages(log, "Field of view x2.2 (key Pad:Back+DPadUp)"), 1u) << c.Log();
    // DPadUp alone is inside the chord that counted.
    EXPECT_EQ(c.Log().find("Distance x"), std::string::npos) << c.Log();
    host.Kill();
}

}  // namespace
