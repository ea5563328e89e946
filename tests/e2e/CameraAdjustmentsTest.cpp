// The camera adjustments as the simulated game sees them: the module loaded
// into host.exe under Wine, with every hook in place, changes what the host's
// camera code receives, and only that.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "HostLines.h"
#include "WineWorld.h"

namespace {

using namespace std::chrono_literals;

// What the module should make of the host's values under one set of
// settings, computed step by step as the module's camera code does it.
struct Expected {
    float fovMultiplier, yOffset, xOffset, xOffsetMultiplier, speedMultiplier, speedMultiplierZ;
    std::function<double(double d, double pitch)> distance;
};

// Follows the lock-on flag exactly as the camera tick moves the blend.
float NextBlend(float blend, float flag, float frameTime) {
    float diff = flag - blend;
    if (std::fabs(static_cast<double>(diff)) <= 0.0001) return flag;
    double k = std::min(1.0, std::max(0.0, static_cast<double>(frameTime)));
    return static_cast<float>(k * diff) + blend;
}

float MixedXOffset(float hostValue, float blend, const Expected& e) {
    float t = std::min(1.0f, std::max(0.0f, blend));
    return (hostValue * e.xOffsetMultiplier) * t + (1.0f - t) * e.xOffset;
}

const char* const kEveryValueIni =
    "[common]\n"
    "fov-multiplier = 1.2\n"
    "y-offset = 0.25\n"
    "distance = math.max(d, 4.5) * 1.5 + pitch\n"
    "[free-aim]\n"
    "x-offset = 0.5\n"
    "[lock-on]\n"
    "x-offset-multiplier = 1.5\n"
    "[pivot]\n"
    "speed-multiplier = 2\n"
    "speed-multiplier-z = 0.5\n";

const Expected kEveryValue{1.2f, 0.25f, 0.5f, 1.5f, 2.0f, 0.5f,
                           [](double d, double pitch) { return std::max(d, 4.5) * 1.5 + pitch; }};

void ExpectPassedThroughElsewhere(const e2e::HostLine& other, float yOffset) {
    SCOPED_TRACE(other.text);
    EXPECT_EQ(other.S("scalar"), "ok");
    EXPECT_EQ(other.S("getinterp"), "ok");
    EXPECT_EQ(other.S("pivotpos"), "ok");
    EXPECT_EQ(other.F("pivotoffset-y"), yOffset);
    EXPECT_EQ(other.S("pivotoffset-xzw"), "ok");
}

// Two files saved in turn many times while the frames run: every frame is
// the one file's or the other's, numbers and expression alike, and both
// files are seen in force again and again.
TEST(CameraAdjustments, ManyReloadsNeverMixTwoFiles) {
    const char* const files[2] = {
        "[common]\nfov-multiplier = 1.5\ny-offset = 0.25\ndistance = d * 3\n[pivot]\nspeed-multiplier = 2\n",
        "[common]\nfov-multiplier = 2.5\ny-offset = -0.5\ndistance = d * 5\n[pivot]\nspeed-multiplier = 4\n",
    };
    struct Expected {
        float fov, y, distance, speed;
    } const expected[2] = {{1.5f, 0.25f, 3.0f, 2.0f}, {2.5f, -0.5f, 5.0f, 4.0f}};
    auto fileOf = [&](const e2e::HostLine& f) {
        for (int k = 0; k < 2; ++k) {
            const Expected& e = expected[k];
            if (f.F("fov.cam") == f.F("fov.host") * e.fov && f.F("pivoty.cam") == f.F("pivoty.host") + e.y &&
                f.F("dist.cam") == static_cast<float>(f.F("dist.host") * e.distance) &&
                f.F("speed.cam") == f.F("speed.host") * e.speed)
                return k;
        }
        return -1;
    };

    e2e::WineCase c;
    c.WriteFile("Quillmoor.ini", files[0]);
    auto& host = c.Start({"--wait-hooks", "--frames", "100000", "--frame-ms", "5"});
    ASSERT_TRUE(host.WaitForOutput("frame=5 ")) << host.Output() << host.Errors();
    for (int save = 1; save <= 12; ++save) {
        c.WriteFile("Quillmoor.ini", files[save % 2]);
        std::this_thread::sleep_for(400ms);
    }
    host.Kill();

    const auto frames = e2e::HostLinesOf(e2e::CompleteLines(host.Output()), "frame");
    int changes = 0, last = 0;
    for (const auto& f : frames) {
        const int file = fileOf(f);
        ASSERT_NE(file, -1) << f.text;
        changes += file != last;
        last = file;
    }
    EXPECT_GE(changes, 6) << "reloads seen in " << frames.size() << " frames";
}

}  // namespace

// Every adjustment in one run: free aim, the blend into lock-on over frames,
// locked on, and back; the calls for other objects and between updates pass
// through bit for bit, except the pivot offset that applies everywhere.
TEST(CameraAdjustments, EveryAdjustmentShowsInTheHostsFrames) {
    e2e::WineCase c;
    c.WriteFile("Quillmoor.ini", kEveryValueIni);
    auto& host = c.Start({"--wait-hooks", "--frames", "24", "--phase-frames", "6", "--frame-time", "0.25"});
    ASSERT_EQ(host.WaitForExit(), 0) << host.Output() << host.Errors();
    ASSERT_TRUE(host.WaitForOutput("hooks: done")) << host.Output() << c.Log();

    const auto frames = e2e::HostLinesOf(e2e::CompleteLines(host.Output()), "frame");
    const auto others = e2e::HostLinesOf(host.OutputLines(), "other");
    ASSERT_EQ(frames.size(), 24u) << host.Output();
    ASSERT_EQ(others.size(), 24u) << host.Output();

    const Expected& e = kEveryValue;
    float blend = 0.0f;
    std::vector<float> lockOnBlends;
    for (const auto& f : frames) {
        SCOPED_TRACE(f.text);
        blend = NextBlend(blend, static_cast<float>(f.I("flag")), f.F("ft"));
        if (f.S("phase") == "lockon") lockOnBlends.push_back(blend);
        EXPECT_EQ(f.F("fov.cam"), f.F("fov.host") * e.fovMultiplier);
        EXPECT_EQ(f.F("xoff.cam"), MixedXOffset(f.F("xoff.host"), blend, e));
        EXPECT_EQ(f.F("dist.cam"), static_cast<float>(e.distance(f.F("dist.host"), f.F("pitch"))));
        EXPECT_EQ(f.F("pivoty.cam"), f.F("pivoty.host") + e.yOffset);
        EXPECT_EQ(f.F("speed.cam"), f.F("speed.host") * e.speedMultiplier);
        EXPECT_EQ(f.F("speedz.cam"), f.F("speedz.host") * e.speedMultiplierZ);
        EXPECT_EQ(f.S("args"), "ok");
        EXPECT_EQ(f.S("intick"), "ok");
        EXPECT_EQ(f.S("tick"), "ok");
    }
    // Free aim gives the configured offset whatever the host computed; the
    // lock-on offset blends in over several frames rather than jumping.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(frames[i].F("xoff.cam"), e.xOffset) << frames[i].text;
    ASSERT_EQ(lockOnBlends.size(), 6u);
    for (size_t i = 0; i < lockOnBlends.size(); ++i) {
        EXPECT_GT(lockOnBlends[i], i ? lockOnBlends[i - 1] : 0.0f);
        EXPECT_LT(lockOnBlends[i], 1.0f);
    }
    EXPECT_NE(frames[6].F("xoff.cam"), frames[6].F("xoff.host") * e.xOffsetMultiplier);
    EXPECT_NE(frames[6].F("xoff.cam"), e.xOffset);
    for (const auto& o : others) ExpectPassedThroughElsewhere(o, e.yOffset);
}

// A save of the INI while the game runs changes the values from one frame on,
// with no return to the old ones.
TEST(CameraAdjustments, LiveIniEditChangesTheValuesMidRun) {
    const char* before =
        "[common]\nfov-multiplier = 1.25\ny-offset = 0.5\ndistance = d + 1\n"
        "[pivot]\nspeed-multiplier = 1.5\n";
    const char* after =
        "[common]\nfov-multiplier = 0.5\ny-offset = -1\ndistance = 2 * d\n"
        "[pivot]\nspeed-multiplier = 3\nspeed-multiplier-z = 0.25\n";
    const Expected first{1.25f, 0.5f, 0.0f, 1.0f, 1.5f, 1.5f, [](double d, double) { return d + 1; }};
    const Expected second{0.5f, -1.0f, 0.0f, 1.0f, 3.0f, 0.25f, [](double d, double) { return 2 * d; }};
    auto matches = [](const e2e::HostLine& f, const Expected& e) {
        return f.F("fov.cam") == f.F("fov.host") * e.fovMultiplier &&
               f.F("pivoty.cam") == f.F("pivoty.host") + e.yOffset &&
               f.F("dist.cam") == static_cast<float>(e.distance(f.F("dist.host"), f.F("pitch"))) &&
               f.F("speed.cam") == f.F("speed.host") * e.speedMultiplier &&
               f.F("speedz.cam") == f.F("speedz.host") * e.speedMultiplierZ;
    };

    e2e::WineCase c;
    c.WriteFile("Quillmoor.ini", before);
    // Frames enough to outlast every wait below; the case ends the host.
    auto& host = c.Start({"--wait-hooks", "--frames", "4000", "--frame-ms", "50"});
    auto frameCount = [&] { return e2e::HostLinesOf(e2e::CompleteLines(host.Output()), "frame").size(); };
    auto lastFrameMatches = [&](const Expected& e) {
        auto frames = e2e::HostLinesOf(e2e::CompleteLines(host.Output()), "frame");
        return !frames.empty() && matches(frames.back(), e);
    };
    ASSERT_TRUE(host.WaitForOutput("frame=5 ")) << host.Output() << host.Errors();
    ASSERT_TRUE(lastFrameMatches(first)) << host.Output();

    // A save can land between two of the watcher's waits; save again until
    // the frames show it.
    bool changed = false;
    for (int attempt = 0; attempt < 5 && !changed; ++attempt) {
        c.WriteFile("Quillmoor.ini", after);
        for (int i = 0; i < 60 && !changed; ++i) {
            std::this_thread::sleep_for(50ms);
            changed = lastFrameMatches(second);
        }
    }
    ASSERT_TRUE(changed) << host.Output() << c.Log();
    const size_t seen = frameCount();
    for (int i = 0; i < 100 && frameCount() < seen + 10; ++i) std::this_thread::sleep_for(50ms);
    host.Kill();
    EXPECT_NE(c.Log().find("Config file changed"), std::string::npos) << c.Log();

    // Old values, then the new values to the end: a reload is whole, so no
    // frame catches it halfway.
    const auto frames = e2e::HostLinesOf(e2e::CompleteLines(host.Output()), "frame");
    size_t i = 0;
    while (i < frames.size() && matches(frames[i], first)) ++i;
    EXPECT_GE(i, 6u);
    size_t newFrames = 0;
    for (; i < frames.size(); ++i, ++newFrames) EXPECT_TRUE(matches(frames[i], second)) << frames[i].text;
    EXPECT_GE(newFrames, 10u);
}

// A file that leaves speed-multiplier-z out: a live change of
// speed-multiplier carries the vertical speed along, as a restart with the
// same file does.
TEST(CameraAdjustments, SpeedZLeftOutFollowsALiveSpeedChangeAsAtARestart) {
    const char* before = "[pivot]\nspeed-multiplier = 1.5\n";
    const char* after = "[pivot]\nspeed-multiplier = 2\n";
    auto factorZ = [](const e2e::HostLine& f) { return f.F("speedz.cam") / f.F("speedz.host"); };
    auto lastFrame = [](e2e::WineProcess& host) {
        auto frames = e2e::HostLinesOf(e2e::CompleteLines(host.Output()), "frame");
        return frames.empty() ? std::optional<e2e::HostLine>() : std::optional<e2e::HostLine>(frames.back());
    };

    e2e::WineCase live;
    live.WriteFile("Quillmoor.ini", before);
    auto& host = live.Start({"--wait-hooks", "--frames", "4000", "--frame-ms", "50"});
    ASSERT_TRUE(host.WaitForOutput("frame=5 ")) << host.Output() << host.Errors();
    ASSERT_EQ(factorZ(*lastFrame(host)), 1.5f) << host.Output();
    bool changed = false;
    for (int attempt = 0; attempt < 5 && !changed; ++attempt) {
        live.WriteFile("Quillmoor.ini", after);
        for (int i = 0; i < 60 && !changed; ++i) {
            std::this_thread::sleep_for(50ms);
            const auto f = lastFrame(host);
            changed = f && f->F("speed.cam") == f->F("speed.host") * 2.0f;
        }
    }
    ASSERT_TRUE(changed) << host.Output() << live.Log();
    const float liveZ = factorZ(*lastFrame(host));
    host.Kill();

    e2e::WineCase restart;
    restart.WriteFile("Quillmoor.ini", after);
    auto& again = restart.Start({"--wait-hooks", "--frames", "6"});
    ASSERT_EQ(again.WaitForExit(), 0) << again.Output() << again.Errors();
    ASSERT_TRUE(lastFrame(again)) << again.Output();
    EXPECT_EQ(liveZ, factorZ(*lastFrame(again)));
    EXPECT_EQ(liveZ, 2.0f);
}
