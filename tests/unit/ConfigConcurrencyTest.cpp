#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ConfigTestSupport.h"
#include "config/Settings.h"
#include "config/SettingsLoad.h"

namespace qm {

namespace {

struct Values {
    float fov, xOffset, xOffsetMultiplier, yOffset, speed, speedZ;
    std::string distance;
};

std::string IniFor(const Values& v) {
    return "[common]\nfov-multiplier = " + std::to_string(v.fov) + "\ny-offset = " + std::to_string(v.yOffset) +
           "\ndistance = " + v.distance + "\n[free-aim]\nx-offset = " + std::to_string(v.xOffset) +
           "\n[lock-on]\nx-offset-multiplier = " + std::to_string(v.xOffsetMultiplier) +
           "\n[pivot]\nspeed-multiplier = " + std::to_string(v.speed) +
           "\nspeed-multiplier-z = " + std::to_string(v.speedZ) + "\n";
}

// Readers on other threads while the loader alternates two files: each float
// is one of the values ever loaded, each text one of the two texts whole
// (long enough to live on the heap, so a torn or freed copy would show), and
// under TSan nothing is reported.
using ConfigConcurrency = configtest::SettingsTest;

TEST_F(ConfigConcurrency, ReadersSeeWholeValuesDuringLoads) {
    const Values a{1.5f, -0.5f, 2.0f, 0.25f, 3.0f, 4.0f, "math.max(d, 4) + 0 * pitch -- first, with some length to it"};
    // b's z is not above 0: kept as the file gives it, for the camera to
    // follow b's speed.
    const Values b{0.75f, 1.25f, 0.5f, -1.0f, 0.5f, -1.0f, "2*d + 0 * pitch -- the second text, also long and different"};
    const std::string pathA = sandbox.Write("a.ini", IniFor(a));
    const std::string pathB = sandbox.Write("b.ini", IniFor(b));
    LoadSettings(pathA);

    const std::set<float> allowed[] = {
        {a.fov, b.fov}, {a.xOffset, b.xOffset}, {a.xOffsetMultiplier, b.xOffsetMultiplier},
        {a.yOffset, b.yOffset}, {a.speed, b.speed}, {a.speedZ, b.speedZ},
    };
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::atomic<long> reads{0};
    auto reader = [&] {
        while (!done.load(std::memory_order_acquire)) {
            const float seen[] = {Get(settings.fovMultiplier), Get(settings.xOffset), Get(settings.xOffsetMultiplier),
                                  Get(settings.yOffset),       Get(settings.speedMultiplier), Get(settings.speedMultiplierZ)};
            for (size_t i = 0; i < 6; ++i)
                if (!allowed[i].count(seen[i])) ++bad;
            const std::string text = CopyDistance();
            if (text != a.distance && text != b.distance) ++bad;
            ++reads;
        }
    };
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) readers.emplace_back(reader);
    // Loads overlap reads for certain: they start once every reader has read,
    // and go on until the readers have read a good deal more.
    while (reads.load() < 3) std::this_thread::yield();
    for (int i = 0; i < 200 || reads.load() < 1000; ++i) {
        LoadSettings(pathB);
        LoadSettings(pathA);
    }
    done.store(true, std::memory_order_release);
    for (auto& t : readers) t.join();

    EXPECT_EQ(bad.load(), 0);
    EXPECT_TRUE(sandbox.LogMessagesBesidesSummary().empty());
}

}  // namespace

}  // namespace qm
