// Hook installation in a host of a game's size: host-big.exe carries 128 MiB
// of real code in its image (built with --target host-big; make bench builds
// it). Each case checks that the whole sequence comes out right over the big
// image and prints how long it took from "config struct" to the fifth hook's
// line. The time is only printed: scripts/bench.sh reports it with its goal.

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "HostLines.h"
#include "WineWorld.h"

namespace {

using namespace std::chrono_literals;

struct TimingCase {
    const char* name;
    bool present;
};

void PrintTo(const TimingCase& c, std::ostream* os) { *os << c.name; }

class TimingE2e : public testing::TestWithParam<TimingCase> {};

std::string HookLine(const std::string& message) {
    for (const char* p : {"Created hook: ", "Cannot create hook: "})
        if (message.rfind(p, 0) == 0) return message;
    return {};
}

TEST_P(TimingE2e, FiveHooksOverAGameSizedImage) {
    const std::string big = e2e::WinBinDir() + "/host-big.exe";
    if (!e2e::FileExists(big)) GTEST_SKIP() << "host-big.exe is built on request: cmake --build <win> --target host-big";
    e2e::WineCase c;
    c.CopyIn(big);
    e2e::StartOptions options;
    options.program = "host-big.exe";
    std::vector<std::string> args = {"--wait-hooks", "--frames", "1"};
    if (!GetParam().present) args.insert(args.end(), {"--scramble", "all"});
    auto& host = c.Start(args, options);
    ASSERT_EQ(host.WaitForExit(120s), 0) << host.Output() << host.Errors();
    ASSERT_NE(host.Output().find("hooks: done"), std::string::npos) << host.Output() << c.Log();

    const auto log = e2e::ParseLog(c.LogLines());
    size_t start = log.size();
    for (size_t i = 0; i < log.size() && start == log.size(); ++i)
        if (log[i].message.rfind("config struct: ", 0) == 0) start = i;
    ASSERT_LT(start, log.size()) << c.Log();

    std::vector<const e2e::LogLine*> hooks;
    int found = 0, ends = 0;
    for (size_t i = start; i < log.size(); ++i) {
        if (!HookLine(log[i].message).empty()) hooks.push_back(&log[i]);
        found += log[i].message.rfind("Found signature at ", 0) == 0;
        ends += log[i].message == "End of process memory.";
    }
    ASSERT_EQ(hooks.size(), 5u) << c.Log();
    for (size_t i = 0; i < 5; ++i) {
        const std::string& label = e2e::HookLabels()[i];
        const std::string expected = GetParam().present ? "Created hook: " + label + " "
                                                        : "Cannot create hook: " + label + " PATTERN_NOT_FOUND";
        EXPECT_EQ(hooks[i]->message.compare(0, expected.size(), expected), 0) << hooks[i]->message;
    }
    // One match each in the image when present; the walk to the top of the
    // address space for each when missing.
    EXPECT_EQ(found, GetParam().present ? 5 : 0) << c.Log();
    EXPECT_EQ(ends, GetParam().present ? 0 : 5) << c.Log();

    std::cout << "[ timing   ] " << GetParam().name << ": " << hooks[4]->ms - log[start].ms
              << " ms from config struct to the fifth hook\n";
}

INSTANTIATE_TEST_SUITE_P(HostBig, TimingE2e,
                         testing::Values(TimingCase{"SignaturesPresent", true}, TimingCase{"SignaturesMissing", false}),
                         [](const testing::TestParamInfo<TimingCase>& info) { return std::string(info.param.name); });

}  // namespace
