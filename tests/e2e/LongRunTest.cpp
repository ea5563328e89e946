// A long run: two million frames without sleeping, the settings saved every
// second and a hooked function restored by another party every 200,000
// frames. The host's private memory stays flat after warm-up (a leak check:
// the median of the last quarter of the samples against the sample that ends
// the first quarter), and the module keeps reloading and repairing.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "HostLines.h"
#include "QuietGameDir.h"
#include "WineWorld.h"

namespace {

using namespace std::chrono_literals;

constexpr int kFrames = 2000000;
constexpr int kSampleEvery = 20000;
constexpr int kRestoreEvery = 200000;
constexpr uint64_t kAllowedGrowth = 1u << 20;

// Two settings files saved in turn; the second makes the expression build a
// table and a string on every evaluation, so the Lua state has garbage to
// collect all run long.
const char* const kIni[2] = {
    "[common]\nfov-multiplier = 1.25\ndistance = d * 1.25\n[pivot]\nspeed-multiplier = 1.5\n",
    "[common]\nfov-multiplier = 1.5\ndistance = #tostring({d, pitch}) > 0 and math.max(d, 4.5) or d\n",
};

bool Crashed(const std::string& text) {
    for (const char* sign : {"Unhandled exception", "Unhandled page fault", "Backtrace:", "wine: Assertion"})
        if (text.find(sign) != std::string::npos) return true;
    return false;
}

TEST(LongRunTest, MemoryStaysFlatThroughReloadsAndRepairs) {
    e2e::WineCase c;
    e2e::PrepareGameDir(c);
    c.WriteFile(e2e::GamePath("Quillmoor.ini"), kIni[0]);
    std::vector<std::string> args = {"--wait-hooks",  "--frames",       std::to_string(kFrames),
                                     "--print-every", std::to_string(kSampleEvery), "--memory-every",
                                     std::to_string(kSampleEvery)};
    std::vector<std::string> restored;
    for (int frame = kRestoreEvery, i = 0; frame < kFrames; frame += kRestoreEvery, ++i) {
        const std::string label = e2e::HookLabels()[i % e2e::HookLabels().size()];
        args.push_back("--restore");
        args.push_back(label + ":" + std::to_string(frame));
        restored.push_back(label);
    }
    auto& host = e2e::StartGame(c, args);
    ASSERT_TRUE(host.WaitForOutput("hooks: done", 60s)) << host.Output();

    // A save every second while the frames run.
    int saves = 0;
    while (host.Running() && saves < 600) {
        c.WriteFile(e2e::GamePath("Quillmoor.ini"), kIni[++saves % 2]);
        std::this_thread::sleep_for(1s);
    }
    ASSERT_EQ(host.WaitForExit(120s), 0) << host.Errors();
    EXPECT_FALSE(Crashed(host.Output() + host.Errors())) << host.Errors();

    const auto lines = host.OutputLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "exit: 0");
    const auto frames = e2e::HostLinesOf(lines, "frame");
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().I("frame"), kFrames - kSampleEvery);
    // Frames whose checks fail are printed whatever the sampling.
    for (const auto& frame : frames) {
        ASSERT_EQ(frame.S("args"), "ok") << frame.text;
        ASSERT_EQ(frame.S("tick"), "ok") << frame.text;
    }
    for (const auto& other : e2e::HostLinesOf(lines, "other"))
        ASSERT_EQ(other.text.find("bad"), std::string::npos) << other.text;

    // Wine leaves PrivateUsage at 0 and reports the same commit as pagefile.
    std::vector<uint64_t> samples;
    for (const auto& m : e2e::HostLinesOf(lines, "memory")) {
        ASSERT_TRUE(m.Has("private")) << m.text;
        const uint64_t privateBytes = std::stoull(m.S("private"));
        samples.push_back(privateBytes != 0 ? privateBytes : std::stoull(m.S("pagefile")));
    }
    ASSERT_EQ(samples.size(), static_cast<size_t>(kFrames / kSampleEvery));
    const uint64_t warm = samples[samples.size() / 4];
    std::vector<uint64_t> last(samples.end() - samples.size() / 4, samples.end());
    std::nth_element(last.begin(), last.begin() + last.size() / 2, last.end());
    const uint64_t median = last[last.size() / 2];
    EXPECT_LT(median, warm + kAllowedGrowth) << "private bytes grew from " << warm << " after warm-up to " << median;

    // The module kept reloading and repairing all along.
    const auto log = e2e::ParseLog(c.LogLines());
    EXPECT_GE(e2e::CountMessages(log, "Config file changed"), static_cast<size_t>(saves) / 2) << saves << " saves";
    size_t repairs = 0;
    for (const auto& label : e2e::HookLabels())
        repairs += e2e::CountMessages(log, "hook \"" + label + "\" disabled unexpectedly. attempting to re-enable");
    // The last restore may come too close to the end to be seen.
    EXPECT_GE(repairs, restored.size() - 1);
}

}  // namespace
