/*
 * Checks the replacements for two of the host's pivot functions: one raises the vector the host
 * returns by the y offset, the other multiplies two speed fields of the camera being updated.
 * Recorders behind the trampolines note the calls and hand back file-level storage, which SetUp
 * and Offset put in a known state. The raise works with or without an update, while the scaling
 * needs one entered through DuringUpdate. The last tests load settings files to check that a z
 * factor left out follows the plain one.
 */
#include <filesystem>
#include <fstream>
#include <limits>
#include <vector>

#include <unistd.h>

#include "CameraTestSupport.h"
#include "config/SettingsLoad.h"

namespace qm {

using namespace cameratest;

namespace {

struct OffsetCall {
    void* object;
    void* a2;
    uint32_t a3;
    void* a4;
    uint64_t a5, a6;
};

std::vector<OffsetCall> offsetCalls;
alignas(16) float hostVector[4];
// A pointer of its own so that a test can make the host return null; SetUp points it back at
// hostVector.
float* hostVectorResult = hostVector;

float* QM_HOSTCALL RecordOffset(void* object, void* a2, float a3, void* a4, uint64_t a5, uint64_t a6) {
    offsetCalls.push_back({object, a2, Bits(a3), a4, a5, a6});
    return hostVectorResult;
}

int posCalls = 0;
alignas(16) host::Vec4 hostPivot;

host::Vec4* QM_HOSTCALL CountPos(void*, void*, float, float) {
    ++posCalls;
    return &hostPivot;
}

class CameraPivot : public CameraFixture {
protected:
    void SetUp() override {
        CameraFixture::SetUp();
        PivotOffsetTrampoline = &RecordOffset;
        // The cast hides the signature from the compiler, so CountPos has to be kept in step with
        // host::PivotPosInterpFn by hand.
        PivotPosInterpTrampoline = reinterpret_cast<void*>(&CountPos);
        offsetCalls.clear();
        posCalls = 0;
        hostVectorResult = hostVector;
        camera.SetFloat(host::kPivotSpeed, 3.0f);
        camera.SetFloat(host::kPivotSpeedZ, 5.0f);
    }

    static float* Offset(void* object) {
        // Refilled before each call because the replacement adds to the vector in place; otherwise
        // a second raise would start from 2.25. The signalling NaN at the end gives away any
        // arithmetic on that element.
        hostVector[0] = 1.0f;
        hostVector[1] = 2.0f;
        hostVector[2] = 3.0f;
        hostVector[3] = kSignallingNan;
        const host::PivotOffsetFn fn = &PivotOffsetDetour;
        // These values use the full width of their parameters, so a pointer or integer cut to 32
        // bits, or a float that was converted, shows in the record.
        return fn(object, reinterpret_cast<void*>(0x1234'5678'9ABC'DEF0u), kNegativeSignallingNan,
                  reinterpret_cast<void*>(UINTPTR_MAX), 0x8000'0000'0000'0000u, 0xFFFF'FFFF'0000'0001u);
    }

    static host::Vec4* Pos() {
        const auto fn = reinterpret_cast<host::PivotPosInterpFn>(&PivotPosInterpDetour);
        // The arguments are all null or zero, so the camera whose speeds get scaled has to come
        // from the running update.
        return fn(nullptr, nullptr, 0.0f, 0.0f);
    }

    FakeCamera camera;
};

TEST_F(CameraPivot, RaisesThePivotOffsetInsideAndOutsideAnUpdate) {
    ChangeSettings([&](Settings& s) { s.yOffset = 0.25f; });
    for (bool inUpdate : {false, true}) {
        SCOPED_TRACE(inUpdate ? "in an update" : "outside an update");
        offsetCalls.clear();
        float* r = nullptr;
        if (inUpdate)
            DuringUpdate(camera, [&] { r = Offset(camera.bytes); });
        else
            r = Offset(camera.bytes);
        EXPECT_EQ(r, hostVector);
        EXPECT_EQ(Bits(hostVector[0]), Bits(1.0f));
        // The second element alone is raised, 2 + 0.25, in the host's own vector, whose address is
        // returned.
        EXPECT_EQ(Bits(hostVector[1]), Bits(2.25f));
        EXPECT_EQ(Bits(hostVector[2]), Bits(3.0f));
        EXPECT_EQ(Bits(hostVector[3]), Bits(kSignallingNan));
        ASSERT_EQ(offsetCalls.size(), 1u);
        EXPECT_EQ(offsetCalls[0].object, camera.bytes);
        EXPECT_EQ(offsetCalls[0].a2, reinterpret_cast<void*>(0x1234'5678'9ABC'DEF0u));
        EXPECT_EQ(offsetCalls[0].a3, Bits(kNegativeSignallingNan));
        EXPECT_EQ(offsetCalls[0].a4, reinterpret_cast<void*>(UINTPTR_MAX));
        EXPECT_EQ(offsetCalls[0].a5, 0x8000'0000'0000'0000u);
        EXPECT_EQ(offsetCalls[0].a6, 0xFFFF'FFFF'0000'0001u);
    }
}

TEST_F(CameraPivot, DefaultOffsetAddsNothing) {
    Offset(nullptr);
    EXPECT_EQ(Bits(hostVector[1]), Bits(2.0f));
}

TEST_F(CameraPivot, AMissingVectorComesBackWithoutACrash) {
    ChangeSettings([&](Settings& s) { s.yOffset = 0.25f; });
    // The offset is not 0 here, so there is something to add and the null has to be noticed before
    // the write.
    hostVectorResult = nullptr;
    EXPECT_EQ(Offset(camera.bytes), nullptr);
}

TEST_F(CameraPivot, EachCallInAnUpdateScalesTheSpeedsAgain) {
    ChangeSettings([&](Settings& s) { s.speedMultiplier = 2.0f; s.speedMultiplierZ = 3.0f; });
    host::Vec4* first = nullptr;
    host::Vec4* second = nullptr;
    float afterFirst = 0.0f, afterFirstZ = 0.0f;
    DuringUpdate(camera, [&] {
        first = Pos();
        // Read between the calls because the factors are written into the camera and build up: 3
        // to 6 to 12, and 5 to 15 to 45.
        afterFirst = camera.Float(host::kPivotSpeed);
        afterFirstZ = camera.Float(host::kPivotSpeedZ);
        second = Pos();
    });
    EXPECT_EQ(afterFirst, 6.0f);
    EXPECT_EQ(afterFirstZ, 15.0f);
    EXPECT_EQ(camera.Float(host::kPivotSpeed), 12.0f);
    EXPECT_EQ(camera.Float(host::kPivotSpeedZ), 45.0f);
    EXPECT_EQ(first, &hostPivot);
    EXPECT_EQ(second, &hostPivot);
    EXPECT_EQ(posCalls, 2);
}

TEST_F(CameraPivot, OutsideAnUpdateTheSpeedsAreLeftAlone) {
    ChangeSettings([&](Settings& s) { s.speedMultiplier = 2.0f; s.speedMultiplierZ = 3.0f; });
    // Even a multiplication by 1 would quiet a signalling NaN, so unchanged bits show that the
    // field was not recomputed.
    camera.SetFloat(host::kPivotSpeed, kSignallingNan);
    EXPECT_EQ(Pos(), &hostPivot);
    EXPECT_EQ(posCalls, 1);
    EXPECT_EQ(Bits(camera.Float(host::kPivotSpeed)), Bits(kSignallingNan));
    EXPECT_EQ(camera.Float(host::kPivotSpeedZ), 5.0f);
}

// A z factor that is not above 0 (the built-in 0 before any load, or anything
// set behind the loader's back) stands for the plain factor where it is used;
// the record keeps what it holds.
struct SpeedCase {
    const char* name;
    float speed, speedZ;
    float expected, expectedZ;
};

TEST_F(CameraPivot, ZFactorNotAboveZeroStandsForThePlainFactor) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Where z falls back to a plain factor of 2 its speed becomes 5 x 2 = 10; with its own 0.5 it
    // becomes 2.5.
    const SpeedCase cases[] = {
        {"built-in values before any load", 1.0f, 0.0f, 3.0f, 5.0f},
        {"plain factor 2, z still 0", 2.0f, 0.0f, 6.0f, 10.0f},
        {"negative z", 2.0f, -1.0f, 6.0f, 10.0f},
        {"z not a number", 2.0f, nan, 6.0f, 10.0f},
        {"negative zero z", 2.0f, kNegativeZero, 6.0f, 10.0f},
        {"z of its own", 2.0f, 0.5f, 6.0f, 2.5f},
    };
    for (const SpeedCase& c : cases) {
        SCOPED_TRACE(c.name);
        ChangeSettings([&](Settings& s) { s.speedMultiplier = c.speed; s.speedMultiplierZ = c.speedZ; });
        // The previous case scaled these in place, so they start afresh.
        camera.SetFloat(host::kPivotSpeed, 3.0f);
        camera.SetFloat(host::kPivotSpeedZ, 5.0f);
        DuringUpdate(camera, [&] { Pos(); });
        EXPECT_EQ(camera.Float(host::kPivotSpeed), c.expected);
        EXPECT_EQ(camera.Float(host::kPivotSpeedZ), c.expectedZ);
        // Compared as bits because a NaN would not equal itself and -0 would pass for 0.
        EXPECT_EQ(Bits(settings.Read()->speedMultiplierZ), Bits(c.speedZ));
    }
}

TEST_F(CameraPivot, AfterALoadWithOnlyThePlainFactorBothSpeedsScale) {
    const auto path =
        std::filesystem::temp_directory_path() / ("quillmoor-pivot-" + std::to_string(getpid()) + ".ini");
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before LoadSettings reads it.
    std::ofstream(path) << "[pivot]\nspeed-multiplier = 2\n";
    LoadSettings(path.string());
    std::filesystem::remove(path);

    DuringUpdate(camera, [&] { Pos(); });
    EXPECT_EQ(camera.Float(host::kPivotSpeed), 6.0f);
    EXPECT_EQ(camera.Float(host::kPivotSpeedZ), 10.0f);
}

// A file that leaves speed-multiplier-z out (or not above 0) gives the camera
// the same speeds whether it is saved while the game runs, after other
// files, or read at a restart.
TEST_F(CameraPivot, ZFactorLeftOutGivesTheSameSpeedsLiveAndAtRestart) {
    struct Case {
        const char* name;
        std::vector<const char*> before;  // loaded live before the last file
        const char* last;
    } cases[] = {
        {"speed changed live", {"[pivot]\nspeed-multiplier = 1.5\n"}, "[pivot]\nspeed-multiplier = 2\n"},
        {"after a z of 0", {"[pivot]\nspeed-multiplier = 1.5\nspeed-multiplier-z = 0\n"},
         "[pivot]\nspeed-multiplier = 2\n"},
        {"after a negative z, twice", {"[pivot]\nspeed-multiplier-z = -1\n", "[pivot]\nspeed-multiplier = 3\n"},
         "[pivot]\nspeed-multiplier = 0.5\n"},
        {"a z of its own, kept", {"[pivot]\nspeed-multiplier = 1.5\n"},
         "[pivot]\nspeed-multiplier = 2\nspeed-multiplier-z = 4\n"},
    };
    // The process id keeps test processes that run side by side from sharing a file.
    const auto path =
        std::filesystem::temp_directory_path() / ("quillmoor-pivot-live-" + std::to_string(getpid()) + ".ini");
    auto load = [&](const char* text) {
        std::ofstream(path, std::ios::trunc) << text;
        LoadSettings(path.string());
    };
    auto speeds = [&] {
        camera.SetFloat(host::kPivotSpeed, 3.0f);
        camera.SetFloat(host::kPivotSpeedZ, 5.0f);
        DuringUpdate(camera, [&] { Pos(); });
        return std::pair{camera.Float(host::kPivotSpeed), camera.Float(host::kPivotSpeedZ)};
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RestoreBuiltIns();
        for (const char* text : c.before) load(text);
        load(c.last);
        const auto live = speeds();
        // Stands for the restart: the settings go back to their built-in values, so the earlier
        // files leave nothing behind.
        RestoreBuiltIns();
        load(c.last);
        const auto restart = speeds();
        // If a load kept the first file's 1.5 for z, the first case would give 5 x 1.5 = 7.5 live
        // against 5 x 2 = 10 at the restart.
        EXPECT_EQ(live, restart);
    }
    std::filesystem::remove(path);
}

}  // namespace

}  // namespace qm
