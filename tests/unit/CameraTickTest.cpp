#include <cmath>
#include <limits>
#include <vector>

#include "CameraTestSupport.h"

namespace qm {

using namespace cameratest;

namespace {

struct TickCall {
    void* camera;
    uint32_t frameTimeBits;
    uintptr_t a, b;
    // Both are sampled inside the host call; the current camera is null again once the tick
    // returns, so a later look would miss it.
    uint8_t* cameraDuring;
    float blendDuring;
};

std::vector<TickCall> tickCalls;
uintptr_t tickResult = 0;

uintptr_t QM_HOSTCALL RecordTick(void* camera, float frameTime, uintptr_t a, uintptr_t b) {
    tickCalls.push_back({camera, Bits(frameTime), a, b, currentCamera.load(), lockOnBlend.load()});
    return tickResult;
}

class CameraTick : public CameraFixture {
protected:
    void SetUp() override {
        CameraFixture::SetUp();
        CameraTickTrampoline = &RecordTick;
        tickCalls.clear();
        // Highest and lowest bit set, so a result cut to 32 bits would differ.
        tickResult = 0x8000'0000'0000'0001u;
        lockOnBlend.store(0.0f);
    }

    uintptr_t Tick(float frameTime, uintptr_t a = 0x1111, uintptr_t b = 0x2222) {
        const host::CameraTickFn tick = &CameraTickDetour;
        return tick(camera.bytes, frameTime, a, b);
    }

    void SetFlag(uint8_t flag) { camera.bytes[host::kLockOnFlag] = flag; }

    FakeCamera camera;
};

// The snap looks at the gap a tick starts with, not the one it leaves. Tick 14 starts at 2^-13,
// about 0.00012, and still halves it; tick 15 starts at 2^-14, about 0.00006, which is within the
// snap distance, and lands on 1.
TEST_F(CameraTick, HalvesTheGapAndLandsExactlyOnTheFlagAtTheFifteenthTick) {
    SetFlag(1);
    for (int n = 1; n <= 14; ++n) {
        Tick(0.5f);
        SCOPED_TRACE(n);
        // 1 - 2^-n fits a float exactly for these n, so the cast loses nothing and the bits can be
        // compared.
        EXPECT_EQ(Bits(lockOnBlend.load()), Bits(static_cast<float>(1.0 - std::ldexp(1.0, -n))));
    }
    Tick(0.5f);
    EXPECT_EQ(Bits(lockOnBlend.load()), Bits(1.0f));
    // A further tick with no gap left must not move the blend.
    Tick(0.5f);
    EXPECT_EQ(Bits(lockOnBlend.load()), Bits(1.0f));
}

struct BlendCase {
    const char* name;
    float start;
    // The goal is the byte's numeric value, not a yes or no: 255 with frame time 0.5 moves a blend
    // of 0 to 127.5.
    uint8_t flag;
    float frameTime;
    float expected;
};

TEST_F(CameraTick, MovesTheBlendTowardTheFlag) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const BlendCase cases[] = {
        {"free aim at rest stays at rest", 0.0f, 0, 0.016f, 0.0f},
        {"frame time one closes the gap", 0.0f, 1, 1.0f, 1.0f},
        {"frame time above one closes the gap", 0.0f, 1, 7.5f, 1.0f},
        {"back toward free aim", 0.5f, 0, 0.5f, 0.25f},
        {"frame time zero holds", 0.25f, 1, 0.0f, 0.25f},
        {"negative frame time holds", 0.25f, 1, -3.0f, 0.25f},
        {"not a number holds", 0.25f, 1, nan, 0.25f},
        {"within the snap distance lands", 0.99991f, 1, 0.0f, 1.0f},
        {"just beyond the snap distance holds", 0.9999f, 1, 0.0f, 0.9999f},
        {"negative frame time still snaps", 0.00005f, 0, -1.0f, 0.0f},
        {"flag byte two is a goal of two", 0.0f, 2, 1.0f, 2.0f},
        {"flag byte read unsigned", 0.0f, 0x80, 1.0f, 128.0f},
        {"flag byte 255 half way", 0.0f, 0xFF, 0.5f, 127.5f},
        // The gap and the final sum in float, only the step in double: done
        // wholly in double this lands one bit higher.
        {"gap and sum rounded as floats", 0.3f, 1, 0.7f, FromBits(0x3F4A3D70u)},
    };
    for (const BlendCase& c : cases) {
        SCOPED_TRACE(c.name);
        lockOnBlend.store(c.start);
        SetFlag(c.flag);
        tickCalls.clear();
        Tick(c.frameTime);
        EXPECT_EQ(Bits(lockOnBlend.load()), Bits(c.expected)) << lockOnBlend.load();
        ASSERT_EQ(tickCalls.size(), 1u);
        // The host already sees this tick's blend.
        EXPECT_EQ(Bits(tickCalls[0].blendDuring), Bits(c.expected));
    }
}

// Limiting the frame time is for the blend alone; the host must get the raw value, even when
// negative, above one or a NaN.
TEST_F(CameraTick, HostGetsItsArgumentsAndResultUntouched) {
    const float frameTimes[] = {0.016f, 7.5f, -3.0f, kSignallingNan, kNegativeZero, kDenormal};
    for (float frameTime : frameTimes) {
        SCOPED_TRACE(Bits(frameTime));
        tickCalls.clear();
        // Gives each pass its own result, with the upper 32 bits all set by the complement.
        tickResult = ~static_cast<uintptr_t>(Bits(frameTime));
        const uintptr_t r = Tick(frameTime, 0xDEAD'BEEF'CAFE'F00Du, UINTPTR_MAX);
        EXPECT_EQ(r, tickResult);
        ASSERT_EQ(tickCalls.size(), 1u);
        EXPECT_EQ(tickCalls[0].camera, camera.bytes);
        EXPECT_EQ(tickCalls[0].frameTimeBits, Bits(frameTime));
        EXPECT_EQ(tickCalls[0].a, 0xDEAD'BEEF'CAFE'F00Du);
        EXPECT_EQ(tickCalls[0].b, UINTPTR_MAX);
    }
}

TEST_F(CameraTick, PublishesTheCameraOnlyWhileItsUpdateRuns) {
    EXPECT_EQ(currentCamera.load(), nullptr);
    Tick(0.1f);
    ASSERT_EQ(tickCalls.size(), 1u);
    EXPECT_EQ(tickCalls[0].cameraDuring, camera.bytes);
    EXPECT_EQ(currentCamera.load(), nullptr);

    // A second camera shows that the published address comes from the call at hand and isn't kept
    // from the first.
    FakeCamera other;
    const host::CameraTickFn tick = &CameraTickDetour;
    tick(other.bytes, 0.1f, 0, 0);
    ASSERT_EQ(tickCalls.size(), 2u);
    EXPECT_EQ(tickCalls[1].cameraDuring, other.bytes);
    EXPECT_EQ(currentCamera.load(), nullptr);
}

}  // namespace

}  // namespace qm
