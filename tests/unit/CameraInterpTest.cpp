/*
 * Checks the replacements for two of the host's interpolator functions: one takes a goal and
 * scales the field of view, the other returns a result and adjusts the horizontal offset and the
 * distance. A call runs from Scalar or Result through the detour to a recorder standing in for the
 * host, and back. The interpolator's address inside the camera being updated tells which value is
 * meant, so adjustments need an update entered through DuringUpdate. The recorders share
 * file-level state that SetUp clears.
 */
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "CameraTestSupport.h"

namespace qm {

using namespace cameratest;

namespace {

// One call as it reached the host's side. Floats are held as bits because a NaN never equals
// itself and -0 equals 0, so comparing them as floats would mislead.
struct ScalarCall {
    void* interp;
    uint32_t target, c;
    uint8_t flag;
    uint32_t e, f;
};

// At file level because a trampoline is a plain function pointer and carries no state of its own.
std::vector<ScalarCall> scalarCalls;
// Compared and never dereferenced; bits are set above the low 32, so a result cut to 32 bits would
// show.
void* const kScalarResult = reinterpret_cast<void*>(0x7FFE'1234'5678'9ABCu);

void* QM_HOSTCALL RecordScalar(void* interp, float target, float c, uint8_t flag, float e, float f) {
    scalarCalls.push_back({interp, Bits(target), Bits(c), flag, Bits(e), Bits(f)});
    return kScalarResult;
}

std::vector<void*> resultCalls;
uint32_t hostResultBits = 0;

float QM_HOSTCALL RecordResult(void* interp) {
    resultCalls.push_back(interp);
    return FromBits(hostResultBits);
}

class CameraInterp : public CameraFixture {
protected:
    void SetUp() override {
        // The base comes first: its reset nulls the trampolines and would drop recorders set
        // before it.
        CameraFixture::SetUp();
        ScalarInterpTrampoline = &RecordScalar;
        GetInterpResultTrampoline = &RecordResult;
        scalarCalls.clear();
        resultCalls.clear();
    }

    static void* Scalar(void* interp, float target, float c = 0.25f, uint8_t flag = 0xA5, float e = kQuietNan,
                        float f = kNegativeSignallingNan) {
        const host::ScalarInterpFn fn = &ScalarInterpDetour;
        return fn(interp, target, c, flag, e, f);
    }

    static float Result(void* interp, float hostValue) {
        hostResultBits = Bits(hostValue);
        const host::GetInterpResultFn fn = &GetInterpResultDetour;
        return fn(interp);
    }

    FakeCamera camera;
    // Same layout at another address, to tell a match on the current camera from a match on the
    // offset alone.
    FakeCamera other;
};

// The keys' factors multiply into what the file gives, each only while the
// file still gives the value it was set against.
TEST_F(CameraInterp, TunedFieldOfViewAndDistanceReachTheCameraWhileTheFileKeepsItsValues) {
    ChangeSettings([&](Settings& s) { s.fovMultiplier = 2.0f; s.distanceMultiplier = 2.0f; });
    // Each pair is the factor, then the file's value it was set against: 60 x 2 x 1.5 = 180 for
    // the field of view, 2 x 2 x 1.25 = 5 for the distance.
    fovTuning.store(PackTuning({1.5f, 2.0f}));
    distanceTuning.store(PackTuning({1.25f, 2.0f}));
    float distance = 0;
    DuringUpdate(camera, [&] {
        Scalar(camera.At(host::kFovInterp), 60.0f);
        distance = Result(camera.At(host::kDistanceInterp), 2.0f);
    });
    ASSERT_EQ(scalarCalls.size(), 1u);
    EXPECT_EQ(scalarCalls[0].target, Bits(180.0f));
    EXPECT_EQ(distance, 5.0f);

    // A new value in the file takes over.
    ChangeSettings([&](Settings& s) { s.fovMultiplier = 3.0f; s.distanceMultiplier = 0.5f; });
    DuringUpdate(camera, [&] {
        Scalar(camera.At(host::kFovInterp), 60.0f);
        distance = Result(camera.At(host::kDistanceInterp), 2.0f);
    });
    // The log was not cleared, so index 1 is the second update. 60 x 3 is 180 again, where a
    // factor still applied would give 270; likewise 2 x 0.5 is 1, not 1.25.
    EXPECT_EQ(scalarCalls[1].target, Bits(180.0f));
    EXPECT_EQ(distance, 1.0f);

    // A product past a float's range keeps the expression's distance.
    ChangeSettings([&](Settings& s) { s.distanceMultiplier = 1e30f; });
    DuringUpdate(camera, [&] { distance = Result(camera.At(host::kDistanceInterp), 1e10f); });
    // 1e10 x 1e30 is 1e40, above the float limit of about 3.4e38, so the factors are dropped
    // rather than infinity returned.
    EXPECT_EQ(distance, 1e10f);
}

TEST_F(CameraInterp, ScalesTheFieldOfViewGoalAndPassesTheRestOn) {
    ChangeSettings([&](Settings& s) { s.fovMultiplier = 0.5f; });
    void* r = nullptr;
    DuringUpdate(camera, [&] { r = Scalar(camera.At(host::kFovInterp), 60.0f, kDenormal, 0xA5, kSignallingNan,
                                          kNegativeZero); });
    EXPECT_EQ(r, kScalarResult);
    ASSERT_EQ(scalarCalls.size(), 1u);
    EXPECT_EQ(scalarCalls[0].interp, camera.At(host::kFovInterp));
    // 60 x 0.5. The other arguments are compared as bits, so a flushed denormal, a quieted NaN or
    // a lost sign would fail.
    EXPECT_EQ(scalarCalls[0].target, Bits(30.0f));
    EXPECT_EQ(scalarCalls[0].c, Bits(kDenormal));
    EXPECT_EQ(scalarCalls[0].flag, 0xA5);
    EXPECT_EQ(scalarCalls[0].e, Bits(kSignallingNan));
    EXPECT_EQ(scalarCalls[0].f, Bits(kNegativeZero));
}

TEST_F(CameraInterp, DefaultsLeaveTheFieldOfViewAlone) {
    DuringUpdate(camera, [&] { Scalar(camera.At(host::kFovInterp), 73.25f); });
    ASSERT_EQ(scalarCalls.size(), 1u);
    EXPECT_EQ(scalarCalls[0].target, Bits(73.25f));
}

// Everything that is not the current camera's field of view, inside or outside
// an update, reaches the host bit for bit.
struct PassCase {
    const char* name;
    bool inUpdate;
    uintptr_t offset;
    bool otherObject;
};

const PassCase kPassCases[] = {
    {"field of view outside an update", false, host::kFovInterp, false},
    {"horizontal offset", true, host::kXOffsetInterp, false},
    {"distance", true, host::kDistanceInterp, false},
    {"the camera itself", true, 0, false},
    {"one byte past the field of view", true, host::kFovInterp + 1, false},
    {"another camera's field of view", true, host::kFovInterp, true},
};

TEST_F(CameraInterp, OtherGoalsPassThroughBitForBit) {
    ChangeSettings([&](Settings& s) { s.fovMultiplier = 0.5f; });
    for (const PassCase& c : kPassCases) {
        SCOPED_TRACE(c.name);
        for (float target : {60.0f, kSignallingNan, kDenormal}) {
            scalarCalls.clear();
            // Both operands are lvalues of one type, so this picks the fixture's own object; the
            // address of a copy would match no camera and the cases would prove nothing.
            void* interp = (c.otherObject ? other : camera).At(c.offset);
            void* r = nullptr;
            auto call = [&] { r = Scalar(interp, target); };
            if (c.inUpdate)
                DuringUpdate(camera, call);
            else
                call();
            EXPECT_EQ(r, kScalarResult);
            ASSERT_EQ(scalarCalls.size(), 1u);
            EXPECT_EQ(scalarCalls[0].interp, interp);
            EXPECT_EQ(scalarCalls[0].target, Bits(target));
            EXPECT_EQ(scalarCalls[0].c, Bits(0.25f));
            EXPECT_EQ(scalarCalls[0].flag, 0xA5);
            EXPECT_EQ(scalarCalls[0].e, Bits(kQuietNan));
            EXPECT_EQ(scalarCalls[0].f, Bits(kNegativeSignallingNan));
        }
    }
}

// At blend 0 the result is offset, at blend 1 it is host x multiplier, and between them a mix:
// host 2, multiplier 1.5, offset 0.5 and blend 0.5 give half of 3 plus half of 0.5, which is 1.75.
struct OffsetCase {
    float host, multiplier, offset, blend, expected;
};

TEST_F(CameraInterp, MixesTheHorizontalOffsetByTheBlend) {
    const OffsetCase cases[] = {
        {2.0f, 1.5f, 0.5f, 0.0f, 0.5f},
        {2.0f, 1.5f, 0.5f, 0.5f, 1.75f},
        {2.0f, 1.5f, 0.5f, 1.0f, 3.0f},
        {2.0f, 1.5f, 0.5f, 2.0f, 3.0f},    // a flag byte of 2 drives the blend past 1
        {2.0f, 1.5f, 0.5f, -1.0f, 0.5f},   // never below free aim
        {-1.25f, 2.0f, 1.0f, 0.5f, -0.75f},
        {4.5f, 1.0f, 0.0f, 0.0f, 0.0f},    // defaults, free aim
        {4.5f, 1.0f, 0.0f, 1.0f, 4.5f},    // defaults, locked on
        // Float throughout, in this order: double arithmetic, a fused
        // multiply-add or (t x r) x m first each give 0x3DDF3B65.
        {0.1f, 1.1f, 0.1f, 0.9f, FromBits(0x3DDF3B66u)},
    };
    for (const OffsetCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.host << " x" << c.multiplier << " +" << c.offset << " @" << c.blend);
        ChangeSettings([&](Settings& s) { s.xOffsetMultiplier = c.multiplier; s.xOffset = c.offset; });
        resultCalls.clear();
        float r = 0.0f;
        DuringUpdate(camera, [&] {
            // Stored within the body, after the tick replacement has been entered, so the call
            // sees this blend whatever happened on the way in.
            lockOnBlend.store(c.blend);
            r = Result(camera.At(host::kXOffsetInterp), c.host);
        });
        EXPECT_EQ(Bits(r), Bits(c.expected)) << r;
        // The host's function is still called once, even at blend 0 where its value has no part in
        // the result.
        ASSERT_EQ(resultCalls.size(), 1u);
        EXPECT_EQ(resultCalls[0], camera.At(host::kXOffsetInterp));
    }
}

TEST_F(CameraInterp, OtherResultsComeBackBitForBit) {
    // With these settings and the blend of 0.5 stored below, a 2 wrongly taken for the current
    // camera's horizontal offset would come back as 1.75.
    ChangeSettings([&](Settings& s) { s.xOffsetMultiplier = 1.5f; s.xOffset = 0.5f; });
    const PassCase cases[] = {
        {"horizontal offset outside an update", false, host::kXOffsetInterp, false},
        {"distance outside an update", false, host::kDistanceInterp, false},
        {"field of view", true, host::kFovInterp, false},
        {"one byte before the horizontal offset", true, host::kXOffsetInterp - 1, false},
        {"another camera's horizontal offset", true, host::kXOffsetInterp, true},
        {"another camera's distance", true, host::kDistanceInterp, true},
    };
    for (const PassCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (float value : {2.0f, kSignallingNan, kNegativeZero, kDenormal}) {
            resultCalls.clear();
            void* interp = (c.otherObject ? other : camera).At(c.offset);
            float r = 0.0f;
            auto call = [&] { r = Result(interp, value); };
            if (c.inUpdate)
                DuringUpdate(camera, [&] {
                    lockOnBlend.store(0.5f);
                    call();
                });
            else
                call();
            EXPECT_EQ(Bits(r), Bits(value));
            ASSERT_EQ(resultCalls.size(), 1u);
            EXPECT_EQ(resultCalls[0], interp);
        }
    }
}

TEST_F(CameraInterp, TheDistanceGoesThroughTheExpression) {
    detail::SetDistanceText("d * 3 + pitch");
    // The expression reads pitch from this field, so it is set before the update: 2 x 3 + 0.25 =
    // 6.25.
    camera.SetFloat(host::kPitch, 0.25f);
    float r = 0.0f;
    DuringUpdate(camera, [&] { r = Result(camera.At(host::kDistanceInterp), 2.0f); });
    EXPECT_EQ(r, 6.25f);
    ASSERT_EQ(resultCalls.size(), 1u);
    EXPECT_EQ(resultCalls[0], camera.At(host::kDistanceInterp));
}

}  // namespace

}  // namespace qm
