// The module inside a busy game process: the game quitting while frames run,
// other mods taking their code away, pages that stop being readable.

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
