/*
 * Plays frames of a simulated camera and prints, for each, the values the function bodies held
 * beside those the camera side ended up with, so anything altered in between shows. RunFrames
 * fills frameInput and calls CameraTick; CameraTickBody then makes its calls through the Site
 * functions and leaves its findings in frameResult. Each body but the plain getter records its
 * arguments in a Seen global, which the tick must check before the next call to that body
 * overwrites it. Between ticks, the same calls are made through the sites and straight into the
 * bodies and compared. All of this state is unlocked globals, so frames must not run on two
 * threads at once.
 */
#include "Game.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

#include "CameraLayout.h"
#include "Output.h"
#include "Sites.h"

namespace {

// The host's interpolator: the value it gives, the goal it moves toward.
struct __attribute__((may_alias)) Interp {
    // goal is what was last asked for and current what a read gives; they differ until current
    // catches up. sets counts the calls, so a set made twice shows in a byte comparison even when
    // the values agree.
    float current, goal, rate;
    uint32_t sets;
};

// Where PivotPosInterp keeps an object's pivot position.
constexpr uintptr_t kPivotPos = 0x380;

// The pivot position at 0x380 lands on a 64-byte boundary because the object starts on one. A new
// field must end within 0x400 bytes, since nothing checks offsets.
struct alignas(64) Object {
    uint8_t bytes[0x400];
};

template <class T>
T& Field(Object& object, uintptr_t offset) {
    return *reinterpret_cast<T*>(object.bytes + offset);
}
Interp& FovOf(Object& o) { return Field<Interp>(o, layout::kFovInterp); }
Interp& XOffsetOf(Object& o) { return Field<Interp>(o, layout::kXOffsetInterp); }
Interp& DistanceOf(Object& o) { return Field<Interp>(o, layout::kDistanceInterp); }

// Compares bits, not values: 0.0f and -0.0f count as different, and a NaN equals its own copy.
// Rounding is not forgiven, so a float must arrive exactly as sent.
template <class T>
bool Same(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// The camera that ticks. Its state carries over between frames, including what the comparisons
// after a tick leave in it: the field of view's goal stays 70 until the next tick sets it.
Object camera;
// Laid out like the camera but never updated: its interpolators belong to
// another object, so nothing may change them.
Object otherCamera;

// What each body last received, exactly as it arrived.
struct {
    void* interp;
    float target, rate, e, f;
    uint8_t flag;
} scalarSeen;
struct {
    void* object;
    void* a2;
    float a3;
    void* a4;
    uint64_t a5, a6;
    float y, z;
} offsetSeen;
struct {
    void* a1;
    void* a2;
    float a3, a4;
    uint64_t a5;
    float a6;
    uint64_t a7;
    // Read from the object while the body runs, so they are the speeds it really used, even if the
    // fields are put back once it returns.
    float speed, speedZ;
} posSeen;
struct {
    void* camera;
    float frameTime;
    uintptr_t a, b;
} tickSeen;

// Arguments no replacement may change, recognisable bit patterns.
constexpr uint64_t kOffsetA5 = 0x0123456789ABCDEFull, kOffsetA6 = 0xFEDCBA9876543210ull;
constexpr uint64_t kPosA5 = 0x1122334455667788ull, kPosA7 = 0x8877665544332211ull;
constexpr float kPosA4 = 0.75f, kPosA6 = -3.5f;
// With a rate of 0.5 the tick closes half of the remaining gap each frame. kLow and kHigh travel
// as e and f; the body does not clamp to them.
constexpr float kRate = 0.5f, kLow = 0.0f, kHigh = 1000.0f;

// Buffers the PivotOffset site points into: the goal at +0x1410, the result
// vector at +0x11A0.
alignas(16) uint8_t offsetFrame[0x1500];
PosCall posCall;
Vec4 pivotGoal{0.5f, 1.5f, 2.5f, 1.0f};

float* OffsetGoal() { return reinterpret_cast<float*>(offsetFrame + 0x1410); }
float* OffsetResult() { return reinterpret_cast<float*>(offsetFrame + 0x11A0); }

// A failed comparison, named by its first failure.
struct Check {
    std::string failed;
    void Expect(bool condition, const char* name) {
        if (!condition && failed.empty()) failed = name;
    }
    // Gives a single word such as "bad:scalar.args", which keeps the printed line splittable at
    // its spaces.
    std::string Text() const { return failed.empty() ? "ok" : "bad:" + failed; }
};

// RunFrames fills this by position, so the order of the fields matters. The tick body does not use
// pitch, which RunFrames writes into the camera itself.
struct FrameInput {
    float fov, xOffset, distance, pitch, pivotY, speed, speedZ;
};
struct FrameResult {
    // Host is the value on the body's side and Cam the one that came back through the site. The
    // field of view and the two speeds have no Host here because theirs is the value in
    // frameInput.
    float fovCam, xOffsetHost, xOffsetCam, distanceHost, distanceCam, pivotYHost, pivotYCam, speedCam, speedZCam,
        pivotZHost, pivotZCam;
    Check args, inTick;
};
FrameInput frameInput;
FrameResult frameResult;

void SetInterp(Interp& i, float value) { i = Interp{value, value, kRate, 0}; }

// Clears the whole object first, so the lock-on flag and pitch end up zero and have to be set
// after this call.
void ResetObject(Object& o, float fov, float xOffset, float distance) {
    std::memset(o.bytes, 0, sizeof o.bytes);
    SetInterp(FovOf(o), fov);
    SetInterp(XOffsetOf(o), xOffset);
    SetInterp(DistanceOf(o), distance);
    Field<float>(o, layout::kPivotSpeed) = 3.0f;
    Field<float>(o, layout::kPivotSpeedZ) = 2.0f;
    Field<Vec4>(o, kPivotPos) = Vec4{0.0f, 1.0f, 0.0f, 1.0f};
}

// PivotPosInterp through its site, with the arguments no replacement may
// change; the result and the frame stay in posCall.
void CallPivotPos(Object& o, float frameTime) {
    posCall = PosCall{};
    posCall.a1 = &o;
    posCall.a2 = &pivotGoal;
    posCall.a3 = frameTime;
    posCall.a4 = kPosA4;
    posCall.a5 = kPosA5;
    posCall.a6 = kPosA6;
    posCall.a7 = kPosA7;
    SitePivotPosInterp(&posCall);
}

// Sets an interpolator's goal and reads it back through the site, as the
// tick does for the x offset and the distance: the goal must be set as given,
// host gets the game's own value and cam what the camera reads.
void SetThenGet(Interp& interp, float goal, const char* check, float& host, float& cam, Check& inTick) {
    SetGetCall call{&interp, goal, kRate, kLow, kHigh, 1, 0.0f};
    SiteInterpSetGet(&call);
    inTick.Expect(Same(interp.goal, goal), check);
    // Read from memory, while cam is what the call returned; a replacement that alters only the
    // returned value makes the two differ.
    host = interp.current;
    cam = call.result;
}

// A call through the hooked path against the same call made straight into the
// body from the same state: both must leave the same bytes and results.
bool ScalarUnchanged(Object& o, Interp& interp, float target) {
    // The snapshot covers the object alone, so interp must lie inside o to be rewound. Copying it
    // back in place keeps the interp reference valid and lets both calls return the same address.
    Object before = o;
    ScalarCall call{&interp, target, kRate, kLow, kHigh, 0, nullptr};
    SiteScalarInterp(&call);
    Object hooked = o;
    o = before;
    void* direct = ScalarInterpImpl(&interp, target, kRate, 0, kLow, kHigh);
    return call.result == direct && Same(hooked, o);
}

bool SetGetUnchanged(Object& o, Interp& interp, float target) {
    Object before = o;
    SetGetCall call{&interp, target, kRate, kLow, kHigh, 1, 0.0f};
    SiteInterpSetGet(&call);
    Object hooked = o;
    o = before;
    // Set first, then get: the flag of 1 makes current the target at once, and a get made earlier
    // would return the old value.
    ScalarInterpImpl(&interp, target, kRate, 1, kLow, kHigh);
    float direct = GetInterpResultImpl(&interp);
    return Same(call.result, direct) && Same(hooked, o);
}

bool PivotPosUnchanged(Object& o, float frameTime) {
    Object before = o;
    CallPivotPos(o, frameTime);
    Object hooked = o;
    // The result points into o itself, so it has to be copied out before o is restored and the
    // direct call writes there again.
    Vec4 hookedPos = *posCall.result;
    o = before;
    Vec4* direct = PivotPosInterpImpl(&o, &pivotGoal, frameTime, kPosA4, kPosA5, kPosA6, kPosA7);
    return posCall.result == direct && Same(hookedPos, *direct) && Same(hooked, o);
}

struct OffsetOutcome {
    bool othersSame;
    float dy;
};
OffsetOutcome PivotOffsetAgainstDirect(Object& o, float y) {
    Object before = o;
    OffsetCall call{&o, offsetFrame, y, kOffsetA5, kOffsetA6, nullptr};
    SitePivotOffset(&call);
    float hooked[4];
    // Copied out because the direct call below writes its vector into the frame's result buffer.
    std::memcpy(hooked, call.result, sizeof hooked);
    bool objectSame = Same(o, before);
    float* direct = PivotOffsetImpl(&o, OffsetGoal(), y, OffsetResult(), kOffsetA5, kOffsetA6);
    bool same = call.result == direct && objectSame && Same(hooked[0], direct[0]) && Same(hooked[2], direct[2]) &&
                Same(hooked[3], direct[3]);
    return {same, hooked[1] - direct[1]};
}

// With perPhase 2, frames 0 and 1 are free, 2 and 3 lockon, 4 and 5 locked, and all later ones
// release. perPhase must not be zero.
const char* PhaseName(int frame, int perPhase) {
    static const char* const names[] = {"free", "lockon", "locked", "release"};
    return names[std::min(frame / perPhase, 3)];
}

}  // namespace

extern "C" {

// Called from the assembly entries and, for comparisons, straight from C++:
// noipa keeps each a single body that no call site specialises.

// The game's own tuning travels in e and f; the body only keeps them.
__attribute__((noipa)) void* ScalarInterpImpl(void* interp, float target, float rate, uint8_t flag, float e,
                                                 float f) {
    scalarSeen = {interp, target, rate, e, f, flag};
    Interp& i = *static_cast<Interp*>(interp);
    i.goal = target;
    i.rate = rate;
    i.sets++;
    if (flag) i.current = target;  // a set that lands at once
    return interp;
}

__attribute__((noipa)) float GetInterpResultImpl(void* interp) { return static_cast<Interp*>(interp)->current; }

__attribute__((noipa)) float* PivotOffsetImpl(void* object, void* a2, float a3, void* a4, uint64_t a5,
                                                 uint64_t a6) {
    const float* goal = static_cast<const float*>(a2);
    float* v = static_cast<float*>(a4);
    // Only x and z come from the goal. The height is a3, so goal[1] is never read.
    v[0] = goal[0];
    v[1] = a3;
    v[2] = goal[2];
    v[3] = 1.0f;
    offsetSeen = {object, a2, a3, a4, a5, a6, v[1], v[2]};
    return v;
}

__attribute__((noipa)) Vec4* PivotPosInterpImpl(void* a1, void* a2, float a3, float a4, uint64_t a5, float a6,
                                                   uint64_t a7) {
    Object& o = *static_cast<Object*>(a1);
    float speed = Field<float>(o, layout::kPivotSpeed);
    float speedZ = Field<float>(o, layout::kPivotSpeedZ);
    posSeen = {a1, a2, a3, a4, a5, a6, a7, speed, speedZ};
    const Vec4& goal = *static_cast<const Vec4*>(a2);
    Vec4& pos = Field<Vec4>(o, kPivotPos);
    // The clamp keeps a long frame from overshooting. At speed 3 a frame time of 0.1 covers 0.3 of
    // the gap, taking y from 1.0 to about 1.15 for a goal of 1.5; a frame time of 0.5 gives 1.5,
    // cut to 1, and lands on the goal.
    float k = std::clamp(speed * a3, 0.0f, 1.0f);
    float kz = std::clamp(speedZ * a3, 0.0f, 1.0f);
    pos.x += (goal.x - pos.x) * k;
    pos.y += (goal.y - pos.y) * k;
    pos.z += (goal.z - pos.z) * kz;
    pos.w = a4;
    return &pos;
}

__attribute__((noipa)) uintptr_t CameraTickBody(void* cameraObject, float frameTime, uintptr_t a, uintptr_t b) {
    tickSeen = {cameraObject, frameTime, a, b};
    Object& cam = *static_cast<Object*>(cameraObject);
    const FrameInput& in = frameInput;
    FrameResult& out = frameResult;
    out = FrameResult{};

    Interp& fov = FovOf(cam);
    ScalarCall fovCall{&fov, in.fov, kRate, kLow, kHigh, 0, nullptr};
    SiteScalarInterp(&fovCall);
    // The goal rather than current, because a set with flag 0 leaves current behind.
    out.fovCam = fov.goal;
    out.args.Expect(fovCall.result == &fov, "scalar.result");
    // The target is left out of this test; it is reported as fovCam beside the input instead.
    out.args.Expect(scalarSeen.interp == &fov && Same(scalarSeen.rate, kRate) && Same(scalarSeen.e, kLow) &&
                        Same(scalarSeen.f, kHigh) && scalarSeen.flag == 0,
                    "scalar.args");
    // The body does not move current when the flag is 0, so the tick does: from 60 toward 55 it
    // goes to 57.5, then 56.25.
    fov.current += (fov.goal - fov.current) * fov.rate;

    // Reading the field of view back is not the x offset or the distance.
    float fovNow = fov.current;
    // Flag 0 again, so the set leaves current alone and the read must give fovNow exactly; with 1
    // it would land on the input first.
    SetGetCall fovRead{&fov, in.fov, kRate, kLow, kHigh, 0, 0.0f};
    SiteInterpSetGet(&fovRead);
    out.inTick.Expect(Same(fovRead.result, fovNow), "fov-read");

    SetThenGet(XOffsetOf(cam), in.xOffset, "xoff-set", out.xOffsetHost, out.xOffsetCam, out.inTick);
    SetThenGet(DistanceOf(cam), in.distance, "dist-set", out.distanceHost, out.distanceCam, out.inTick);

    OffsetGoal()[0] = 0.25f;
    OffsetGoal()[2] = -0.5f;
    OffsetCall oCall{&cam, offsetFrame, in.pivotY, kOffsetA5, kOffsetA6, nullptr};
    SitePivotOffset(&oCall);
    out.args.Expect(oCall.result == OffsetResult(), "pivotoffset.result");
    out.args.Expect(offsetSeen.object == &cam && offsetSeen.a2 == OffsetGoal() && Same(offsetSeen.a3, in.pivotY) &&
                        offsetSeen.a4 == OffsetResult() && offsetSeen.a5 == kOffsetA5 && offsetSeen.a6 == kOffsetA6,
                    "pivotoffset.args");
    out.pivotYHost = offsetSeen.y;
    out.pivotYCam = oCall.result[1];
    out.pivotZHost = offsetSeen.z;
    out.pivotZCam = oCall.result[2];

    // Written afresh on every tick, so a changed speed left in the fields cannot build up from
    // frame to frame.
    Field<float>(cam, layout::kPivotSpeed) = in.speed;
    Field<float>(cam, layout::kPivotSpeedZ) = in.speedZ;
    CallPivotPos(cam, frameTime);
    out.args.Expect(posCall.result == &Field<Vec4>(cam, kPivotPos), "pivotpos.result");
    out.args.Expect(std::memcmp(posCall.frame + 0x12B0, posCall.result, sizeof(Vec4)) == 0, "pivotpos.vector");
    out.args.Expect(posSeen.a1 == &cam && posSeen.a2 == &pivotGoal && Same(posSeen.a3, frameTime) &&
                        Same(posSeen.a4, kPosA4) && posSeen.a5 == kPosA5 && Same(posSeen.a6, kPosA6) &&
                        posSeen.a7 == kPosA7,
                    "pivotpos.args");
    out.speedCam = posSeen.speed;
    out.speedZCam = posSeen.speedZ;

    // Interpolators of another object, during this camera's update.
    out.inTick.Expect(ScalarUnchanged(otherCamera, FovOf(otherCamera), 90.0f), "other-scalar");
    // These comparisons overwrite scalarSeen, so they have to follow the tick's own argument
    // checks.
    out.inTick.Expect(SetGetUnchanged(otherCamera, XOffsetOf(otherCamera), 7.5f), "other-xoff");
    out.inTick.Expect(SetGetUnchanged(otherCamera, DistanceOf(otherCamera), 11.0f), "other-dist");
    // Depends on both arguments, so the caller can tell that the return value made it back intact.
    return a ^ b;
}

}  // extern "C"

namespace game {

void RunFrames(const FrameOptions& options) {
    ResetObject(camera, 60.0f, 0.0f, 4.0f);
    ResetObject(otherCamera, 80.0f, 3.0f, 9.0f);
    Field<uint8_t>(otherCamera, layout::kLockOnFlag) = 1;
    // Rounds down, so the last phase takes the remainder: 10 frames give 2 each to the first three
    // and 4 to release. The minimum of 1 keeps PhaseName from dividing by zero on runs shorter
    // than four frames.
    const int perPhase = options.phaseFrames > 0 ? options.phaseFrames : std::max(1, options.frames / 4);
    const float ft = options.frameTime;

    for (int frame = 0; frame < options.frames; ++frame) {
        if (options.beforeFrame) options.beforeFrame(frame);
        const char* phase = PhaseName(frame, perPhase);
        // Matches both "lockon" and "locked"; renaming a phase can change the flag.
        const uint8_t flag = (phase[0] == 'l') ? 1 : 0;
        // The cycles of 3, 4 and 5 frames repeat together only after 60, so neighbouring frames
        // differ in several values. All are exact in binary, which suits the bitwise comparisons.
        frameInput = FrameInput{flag ? 55.0f : 60.0f,
                                1.25f + 0.25f * static_cast<float>(frame % 3),
                                4.0f + 0.5f * static_cast<float>(frame % 4),
                                -0.25f + 0.125f * static_cast<float>(frame % 5),
                                1.5f,
                                3.0f,
                                2.0f};
        Field<float>(camera, layout::kPitch) = frameInput.pitch;
        Field<uint8_t>(camera, layout::kLockOnFlag) = flag;
        const uintptr_t a = 0x1111222233334444ull + static_cast<uintptr_t>(frame);
        const uintptr_t b = 0x5555666677778888ull ^ static_cast<uintptr_t>(frame);

        // Cleared so that a tick that never reaches the body fails the check below instead of
        // passing on the previous frame's record.
        tickSeen = {};
        frameResult = FrameResult{};
        uintptr_t r = CameraTick(&camera, ft, a, b);
        bool tickOk = r == (a ^ b) && tickSeen.camera == &camera && Same(tickSeen.frameTime, ft) && tickSeen.a == a &&
                      tickSeen.b == b;

        const FrameInput& in = frameInput;
        const FrameResult& out = frameResult;
        std::string line = Format(
            "frame=%d phase=%s flag=%d ft=%.9g fov.host=%.9g fov.cam=%.9g xoff.host=%.9g xoff.cam=%.9g "
            "dist.host=%.9g dist.cam=%.9g pitch=%.9g pivoty.host=%.9g pivoty.cam=%.9g speed.host=%.9g "
            "speed.cam=%.9g speedz.host=%.9g speedz.cam=%.9g args=%s intick=%s tick=%s pivotz.host=%.9g pivotz.cam=%.9g",
            frame, phase, flag, ft, in.fov, out.fovCam, out.xOffsetHost, out.xOffsetCam, out.distanceHost,
            out.distanceCam, in.pitch, out.pivotYHost, out.pivotYCam, in.speed, out.speedCam, in.speedZ,
            out.speedZCam, out.args.Text().c_str(), out.inTick.Text().c_str(), tickOk ? "ok" : "bad", out.pivotZHost,
            out.pivotZCam);
        if (options.frameSuffix) line += options.frameSuffix();
        // With printEvery 10, frames 0, 10, 20 and so on are printed; a frame with a failed check
        // is printed regardless.
        const bool sampled = options.printEvery <= 1 || frame % options.printEvery == 0;
        if (sampled || !tickOk || !out.args.failed.empty() || !out.inTick.failed.empty()) Say("%s", line.c_str());

        // The same functions for the camera between its updates, and for
        // another object.
        bool scalar = ScalarUnchanged(camera, FovOf(camera), 70.0f) &&
                      ScalarUnchanged(otherCamera, FovOf(otherCamera), 85.0f);
        // A failure ends the chain, so the later comparisons, and the changes they make to the
        // objects, are skipped for that frame.
        bool getInterp = SetGetUnchanged(camera, XOffsetOf(camera), 2.0f) &&
                         SetGetUnchanged(camera, DistanceOf(camera), 6.0f) &&
                         SetGetUnchanged(otherCamera, XOffsetOf(otherCamera), 2.5f);
        // Each comparison also leaves its object one step further on, so the camera's pivot
        // advances twice per frame.
        bool pivotPos = PivotPosUnchanged(camera, ft) && PivotPosUnchanged(otherCamera, ft);
        OffsetOutcome offset = PivotOffsetAgainstDirect(otherCamera, 2.0f);
        if (sampled || !scalar || !getInterp || !pivotPos || !offset.othersSame)
            Say("other frame=%d scalar=%s getinterp=%s pivotpos=%s pivotoffset-y=%+.9g pivotoffset-xzw=%s", frame,
                scalar ? "ok" : "bad", getInterp ? "ok" : "bad", pivotPos ? "ok" : "bad", offset.dy,
                offset.othersSame ? "ok" : "bad");

        // Only paces the run; the frame time handed to the tick stays options.frameTime however
        // long this takes.
        if (options.frameMs > 0) Sleep(static_cast<DWORD>(options.frameMs));
    }
}

}  // namespace game
