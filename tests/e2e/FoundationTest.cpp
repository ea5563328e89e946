#include <gtest/gtest.h>

#include "WineWorld.h"

TEST(Foundation, HostRuns) {
    e2e::WineCase c;
    auto& host = c.Start({"--run-ms", "100"});
    EXPECT_TRUE(host.WaitForOutput("load: "));
    EXPECT_EQ(host.WaitForExit(), 0);
    std::cout << host.Output() << host.Errors();
}
