// The module inside a busy game process: the game quitting while frames run,
// other mods taking their code away, pages that stop being readable.

#include <gtest/gtest.h>

#include <string>

#include "HostLines.h"
#include "WineWorld.h"

namespace {

using namespace std::chrono_literals;

// The game quits from a thread of its own while the frame loop runs and the
// distance expression is being evaluated: the system ends the frame thread
// wherever it is, and the module's detach must then neither touch the Lua
// state nor wait for a lock of the hooking library.
TEST(BusyProcess, ExitFromASecondThreadDuringFramesEndsCleanlyAndAtOnce) {
    e2e::WineCase c;
    // Each evaluation loops for a while (within the expression's bounds), so
    // the exit most likely lands in one.
    c.WriteFile("Quillmoor.ini",
                "[common]\n"
                "distance = (function() local x = 0 for i = 1, 10000 do x = x + i end return d + x * 0 end)()\n");
    auto& host = c.Start({"--wait-hooks", "--frames", "100000000", "--print-every", "100000000",
                          "--exit-from-thread-ms", "1500"});
    ASSERT_TRUE(host.WaitForOutput("hooks: done")) << host.Output() << c.Log();
    ASSERT_TRUE(host.WaitForOutput("frame=0 ")) << host.Output();
    EXPECT_EQ(host.WaitForExit(30s), 0) << host.Output() << host.Errors();
    EXPECT_NE(host.Output().find("exit: 0 from a second thread"), std::string::npos) << host.Output();
    // The expression was in use, not refused.
    EXPECT_EQ(c.Log().find("Distance expression does not compile"), std::string::npos) << c.Log();
}

// Another mod hooked CameraTick with an FF 25 jump through a slot at its
// start: the module chains through it. Then that mod takes its hooks out and
// is unloaded while frames run, freeing the code the module's hook sat in.
// Nothing crashes; the watchdog makes the hook again where the function now
// leads, and the adjustment comes back.
TEST(BusyProcess, AnotherModsFarJumpIsChainedAndOurHookFollowsWhenItLeaves) {
    e2e::WineCase c;
    ASSERT_TRUE(c.Exists("othermod.dll"));
    c.WriteFile("Quillmoor.ini", "[common]\nfov-multiplier = 1.5\n");
    auto& host = c.Start({"--othermod-far", "--wait-hooks", "--frames", "500", "--frame-ms", "20",
                          "--othermod-leave", "100"});
    EXPECT_EQ(host.WaitForExit(120s), 0) << host.Output() << host.Errors();
    ASSERT_NE(host.Output().find("othermod: ok hooked=3 report=CameraTick=far@"), std::string::npos)
        << host.Output();
    ASSERT_NE(host.Output().find("othermod: left frame=100 ok"), std::string::npos) << host.Output();
    const std::string log = c.Log();
    EXPECT_NE(log.find("Chaining hooks \"CameraTick\", depth: 1"), std::string::npos) << log;
    EXPECT_NE(log.find("] hook \"CameraTick\" moved to "), std::string::npos) << log;
    EXPECT_NE(log.find("] hook \"PivotOffset\" moved to "), std::string::npos) << log;
    EXPECT_EQ(log.find("disabled unexpectedly"), std::string::npos) << log;

    const auto frames = e2e::HostLinesOf(e2e::CompleteLines(host.Output()), "frame");
    ASSERT_EQ(frames.size(), 500u) << host.Output();
    for (size_t i = 0; i < frames.size(); ++i) {
        const auto& f = frames[i];
        SCOPED_TRACE(f.text);
        EXPECT_EQ(f.S("args"), "ok");
        EXPECT_EQ(f.S("tick"), "ok");
        // Both mods while the other is there; ours again well after it left.
        if (i < 100) {
            EXPECT_EQ(f.F("fov.cam"), f.F("fov.host") * 1.5f);
            EXPECT_EQ(f.I("om.ticks"), static_cast<long>(i + 1));
        }
        if (i >= 450) EXPECT_EQ(f.F("fov.cam"), f.F("fov.host") * 1.5f);
    }
}

// Another party patches CameraTick to a relay of its own and frees the relay
// at once, while our watchdog runs its passes: reading the freed relay fails
// cleanly, the hook counts as undone and is put back, and the camera carries on.
TEST(BusyProcess, ARelayFreedUnderTheWatchdogIsReportedAndOurHookPutBack) {
    e2e::WineCase c;
    c.WriteFile("Quillmoor.ini", "[common]\nfov-multiplier = 1.5\n");
    auto& host = c.Start({"--wait-hooks", "--frames", "40", "--free-relay", "CameraTick:20"});
    EXPECT_EQ(host.WaitForExit(120s), 0) << host.Output() << host.Errors();
    ASSERT_NE(host.Output().find("freerelay CameraTick frame=20 ok"), std::string::npos) << host.Output();
    EXPECT_NE(c.Log().find("] hook \"CameraTick\" disabled unexpectedly. attempting to re-enable"), std::string::npos)
        << c.Log();
    const auto frames = e2e::HostLinesOf(e2e::CompleteLines(host.Output()), "frame");
    ASSERT_EQ(frames.size(), 40u) << host.Output();
    for (const auto& f : frames) {
        SCOPED_TRACE(f.text);
        EXPECT_EQ(f.F("fov.cam"), f.F("fov.host") * 1.5f);
        EXPECT_EQ(f.S("tick"), "ok");
    }
}

}  // namespace
