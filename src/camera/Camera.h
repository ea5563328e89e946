#pragma once
// The five replacements of the host's camera functions, their trampolines and
// the state they share. Everything here runs on the host's threads: no lock,
// no allocation (but in the distance expression), no log line.

#include <atomic>
#include <cstdint>

#include "camera/HostCamera.h"

struct lua_State;

extern std::atomic<uint8_t*> currentCamera;
extern std::atomic<float> lockOnBlend;

// Filled by the hooking library when each hook is created.
extern host::ScalarInterpFn ScalarInterpTrampoline;
extern host::GetInterpResultFn GetInterpResultTrampoline;
extern host::PivotOffsetFn PivotOffsetTrampoline;
extern "C" void* PivotPosInterpTrampoline;  // jumped through by the thunk
extern host::CameraTickFn CameraTickTrampoline;

void* QM_HOSTCALL ScalarInterpDetour(void* interp, float target, float c, uint8_t flag, float e, float f);
float QM_HOSTCALL GetInterpResultDetour(void* interp);
float* QM_HOSTCALL PivotOffsetDetour(void* object, void* a2, float a3, void* a4, uint64_t a5, uint64_t a6);
uintptr_t QM_HOSTCALL CameraTickDetour(void* camera, float frameTime, uintptr_t a, uintptr_t b);
// Assembly thunk: forwards every register and stack argument untouched.
extern "C" void PivotPosInterpDetour();

// The one Lua state, created at attach and closed at detach.
extern lua_State* luaState;

// Runs the distance expression for the current camera.
float EvaluateDistance(float d);
