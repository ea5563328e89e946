#pragma once
// The five replacements of the host's camera functions, their trampolines and
// the state they share. Everything here runs on the host's threads: no lock,
// no allocation, no log line.

#include <atomic>
#include <cstdint>

#include "camera/HostCamera.h"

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

}  // namespace qm
