#pragma once
// The five replacements of the host's camera functions, their trampolines and
// the state they share. Everything here runs on the host's threads: no lock,
// no allocation (but when the distance text changes), no log line.

#include <atomic>
#include <cstdint>
#include <string>

#include "camera/HostCamera.h"

struct lua_State;

namespace qm {

// C names: the pivot thunk reads currentCamera and jumps through its
// trampoline from assembly.
extern "C" {
extern std::atomic<uint8_t*> currentCamera;
extern void* PivotPosInterpTrampoline;
}
extern std::atomic<float> lockOnBlend;

// False while the player has switched the adjustments off with the toggle
// key: the camera is then exactly the game's own. Read with one relaxed load.
extern std::atomic<bool> adjustmentsOn;

static_assert(sizeof(std::atomic<uint8_t*>) == sizeof(uint8_t*) &&
                  std::atomic<uint8_t*>::is_always_lock_free,
              "the pivot thunk reads currentCamera as a plain pointer");

// Filled by the hooking library when each hook is created.
extern host::ScalarInterpFn ScalarInterpTrampoline;
extern host::GetInterpResultFn GetInterpResultTrampoline;
extern host::PivotOffsetFn PivotOffsetTrampoline;
extern host::CameraTickFn CameraTickTrampoline;

void* QM_HOSTCALL ScalarInterpDetour(void* interp, float target, float c, uint8_t flag, float e, float f);
float QM_HOSTCALL GetInterpResultDetour(void* interp);
float* QM_HOSTCALL PivotOffsetDetour(void* object, void* a2, float a3, void* a4, uint64_t a5, uint64_t a6);
uintptr_t QM_HOSTCALL CameraTickDetour(void* camera, float frameTime, uintptr_t a, uintptr_t b);

// Assembly thunk: forwards every register and stack argument untouched, after
// ScalePivotSpeeds has run for the current camera (if any). Call it through
// host::PivotPosInterpFn or any other host-convention type.
extern "C" void PivotPosInterpDetour();

// The thunk's helper, in the host convention on both targets so the thunk
// calls it the same way everywhere. camera is never null.
extern "C" void QM_HOSTCALL ScalePivotSpeeds(uint8_t* camera);

// The one Lua state, created at attach and closed at detach; null before.
extern lua_State* luaState;

// Runs the distance expression for camera (its pitch; null gives pitch 0)
// with d as the host's distance. Returns d untouched while there is no Lua
// state, while another thread is evaluating (the camera never waits), and
// for a result that is not a finite float. In the host convention so that,
// natively, the detour calling it need not save the registers the other
// convention clobbers on every call.
float QM_HOSTCALL EvaluateDistance(const uint8_t* camera, float d);

// What the latest evaluation came to, for the preview tool and tests (one
// thread at a time; the camera path writes it without allocating).
struct DistanceOutcome {
    bool failed = false;     // the chunk (or the globals around it) raised an error
    bool stopped = false;    // the error was a stop by the evaluation's bounds
    bool notFinite = false;  // the result was no finite float: the host's d went back
    char message[200] = {};  // the first error's text, cut to fit
};
DistanceOutcome LastDistanceOutcome();

// The first run-time failure of each distance text, left by the camera
// thread for a background task to log; false when none is waiting.
bool TakeDistanceFailure(std::string& message);
// Logs "Distance expression fails: <message>" for a waiting failure. Called
// by the once-a-second pass in core; never on the camera path.
void LogDistanceFailure();

}  // namespace qm
