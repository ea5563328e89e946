// A player's broken distance text in the game: the camera gets the game's own
// distance for as long as a text fails (never 0, never the value of the text
// before), a good save takes over from its first frames, and the log has one
// line for each failing text.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "HostLines.h"
#include "WineWorld.h"

namespace {

using namespace std::chrono_literals;

std::string Ini(const std::string& distance) { return "[common]\ndistance = " + distance + "\n"; }

// Whether the last few frames all gave the camera what want makes of the
// game's distance, waiting for them a while.
bool FramesShow(e2e::WineProcess& host, const std::function<float(float)>& want) {
    for (int i = 0; i < 200; ++i) {
        const auto frames = e2e::HostLinesOf(e2e::CompleteLines(host.Output()), "frame");
        bool all = frames.size() >= 4;
        for (size_t k = frames.size() >= 4 ? frames.size() - 4 : 0; all && k < frames.size(); ++k)
            all = frames[k].F("dist.cam") == want(frames[k].F("dist.host"));
        if (all) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

const auto kOwn = [](float d) { return d; };

}  // namespace

TEST(DistanceFailuresE2e, TheGamesOwnDistanceWhileATextFailsAndOneLinePerText) {
    e2e::WineCase c;
    // A syntax error at the very first load.
    c.WriteFile("Quillmoor.ini", Ini("d * ("));
    auto& host = c.Start({"--wait-hooks", "--frames", "100000", "--frame-ms", "20"});
    const std::string firstBroken =
        "Distance expression does not compile: [string \"dist\"]:1: unexpected symbol near '<eof>'";
    ASSERT_TRUE(c.WaitForLog("] " + firstBroken + "\r\n")) << c.Log();
    ASSERT_TRUE(c.WaitForLog("distance = does not compile: the game's own distance is used, ")) << c.Log();
    ASSERT_TRUE(host.WaitForOutput("hooks: done", 60s)) << host.Output();
    EXPECT_TRUE(FramesShow(host, kOwn)) << host.Output();

    // Each save: its text, the line its load or its frames leave in the log,
    // and what the camera gets.
    struct Step {
        std::string distance, line;
        std::function<float(float)> want;
    };
    const std::string own = "; the game's own distance is used";
    const Step steps[] = {
        {"\"d*1.5\"", "Distance expression gives the text \"d*1.5\", not a number: write it without quotes" + own,
         kOwn},
        {"{d}", "Distance expression gives a table, not a number" + own, kOwn},
        {"nil", "Distance expression gives nil, not a number: a name that was never set reads as nil (is one "
                "misspelt?)" + own,
         kOwn},
        {"d*2", "distance = d*2, ", [](float d) { return d * 2; }},
        // A broken save while playing: the game's own distance, not the last.
        {"d * (1.5", "Distance expression does not compile: [string \"dist\"]:1: ')' expected near '<eof>'", kOwn},
        {"d*3", "distance = d*3, ", [](float d) { return d * 3; }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.distance);
        // A broken text is not listed as in force: its own line shows the load.
        const bool compiles = step.line.rfind("Distance expression does not compile", 0) != 0;
        const size_t before = c.Log().size();
        const std::string loaded = compiles ? "distance = " + step.distance + ", " : step.line;
        ASSERT_TRUE(e2e::SaveUntilLogged(c, Ini(step.distance), loaded)) << c.Log();
        ASSERT_TRUE(c.WaitForLog(step.line)) << c.Log().substr(before);
        EXPECT_TRUE(FramesShow(host, step.want)) << c.Log().substr(before);
    }
    host.Kill();

    // Each failing text says so once, however many frames it failed in.
    const auto log = e2e::ParseLog(c.LogLines());
    for (const Step& step : steps)
        if (step.line.rfind("Distance expression gives ", 0) == 0)
            EXPECT_EQ(e2e::CountMessages(log, step.line), 1u) << c.Log();
    size_t fails = 0;
    for (const auto& l : log) fails += l.message.rfind("Distance expression fails", 0) == 0;
    EXPECT_EQ(fails, 0u) << c.Log();
}
