#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ConfigTestSupport.h"
#include "config/Settings.h"
#include "config/SettingsLoad.h"
#include "camera/Camera.h"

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

// Three threads run step over and over while the loader alternates two files:
// from once each has run it, at least rounds times and until count (which
// step moves) reaches enough.
template <typename Step>
void LoadInTurnWhileRunning(const std::string& pathA, const std::string& pathB, Step step,
                            const std::atomic<long>& count, int rounds, long enough) {
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i)
        threads.emplace_back([&] {
            while (!done.load(std::memory_order_acquire)) step();
        });
    while (count.load() < 3) std::this_thread::yield();
    for (int i = 0; i < rounds || count.load() < enough; ++i) {
        LoadSettings(pathB);
        LoadSettings(pathA);
    }
    done.store(true, std::memory_order_release);
    for (auto& t : threads) t.join();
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
    std::atomic<int> bad{0};
    std::atomic<long> reads{0};
    auto reader = [&] {
        const float seen[] = {settings.Read()->fovMultiplier, settings.Read()->xOffset,
                              settings.Read()->xOffsetMultiplier, settings.Read()->yOffset,
                              settings.Read()->speedMultiplier, settings.Read()->speedMultiplierZ};
        for (size_t i = 0; i < 6; ++i)
            if (!allowed[i].count(seen[i])) ++bad;
        const std::string text = CopyDistance();
        if (text != a.distance && text != b.distance) ++bad;
        ++reads;
    };
    // Loads overlap reads for certain: they start once every reader has read,
    // and go on until the readers have read a good deal more.
    LoadInTurnWhileRunning(pathA, pathB, reader, reads, 200, 1000);

    EXPECT_EQ(bad.load(), 0);
    EXPECT_TRUE(sandbox.LogMessagesBesidesSummary().empty());
}

// The host's tick for the reload test: asks for the field of view and the
// distance of the camera it updates, as a frame does. What the camera got is
// the thread's own.
thread_local float fovGot = 0.0f, distanceGot = 0.0f;
constexpr float kHostFov = 1.0f, kHostDistance = 2.0f;

void* QM_HOSTCALL KeepFov(void* interp, float target, float, uint8_t, float, float) {
    fovGot = target;
    return interp;
}
float QM_HOSTCALL HostDistance(void*) { return kHostDistance; }
uintptr_t QM_HOSTCALL Frame(void* camera, float, uintptr_t, uintptr_t) {
    auto* bytes = static_cast<uint8_t*>(camera);
    const host::ScalarInterpFn scalar = &ScalarInterpDetour;
    scalar(bytes + host::kFovInterp, kHostFov, 0.25f, 0, 0.0f, 0.0f);
    const host::GetInterpResultFn result = &GetInterpResultDetour;
    distanceGot = result(bytes + host::kDistanceInterp);
    return 0;
}

using SettingsReload = configtest::SettingsTest;

// Camera threads run frames while the settings task replaces the file many
// times: every frame the camera computes gets the field of view and the
// distance of one file, never the numbers of one with the expression of the
// other (each file's expression gives twice its own field of view times d).
TEST_F(SettingsReload, EveryFrameSeesOneFileWhole) {
    const std::string pathA = sandbox.Write("a.ini", "[common]\nfov-multiplier = 1.5\ndistance = d * 3\n");
    const std::string pathB = sandbox.Write("b.ini", "[common]\nfov-multiplier = 2.5\ndistance = d * 5\n");
    LoadSettings(pathA);
    CameraTickTrampoline = &Frame;
    ScalarInterpTrampoline = &KeepFov;
    GetInterpResultTrampoline = &HostDistance;
    alignas(16) static uint8_t camera[0x400] = {};

    std::atomic<long> frames{0}, mixed{0};
    std::atomic<int> seenA{0}, seenB{0};
    auto frame = [&] {
        const host::CameraTickFn tick = &CameraTickDetour;
        tick(camera, 0.0f, 0, 0);
        // Another thread in the evaluator gives this frame the host's
        // distance, and another thread's update ending in the middle of this
        // one (the current camera is one for all threads) the host's field of
        // view: such a frame says nothing.
        if (distanceGot == kHostDistance || fovGot == kHostFov) return;
        ++frames;
        if (distanceGot != 2.0f * fovGot * kHostDistance && ++mixed <= 5)
            ADD_FAILURE() << "fov " << fovGot << " with distance " << distanceGot;
        seenA += fovGot == 1.5f;
        seenB += fovGot == 2.5f;
    };
    LoadInTurnWhileRunning(pathA, pathB, frame, frames, 100, 2000);
    CameraTickTrampoline = nullptr;
    ScalarInterpTrampoline = nullptr;
    GetInterpResultTrampoline = nullptr;

    EXPECT_EQ(mixed.load(), 0) << "of " << frames.load() << " frames";
    EXPECT_GT(seenA.load(), 0);
    EXPECT_GT(seenB.load(), 0);
}

}  // namespace

}  // namespace qm
