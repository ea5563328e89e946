#pragma once
// What the module relies on of the host: five functions found by signature,
// their shapes in the host's calling convention, and the camera object's
// fields by byte offset. Nothing else of the host is assumed.

#include <cstdint>
#include "platform.h"

namespace qm::host {

struct Signature {
    const char* label;
    const char* pattern;
    int32_t offset;  // from the first match to the E8/E9 (or function start)
};

inline constexpr Signature kScalarInterp{
    "ScalarInterp",
    "F3 0F 10 55 50 F3 44 0F 11 5C 24 28 F3 0F 11 44 24 20 E8 ???????? 48 8B CE E8", 18};
inline constexpr Signature kGetInterpResult{
    "GetInterpResult",
    "F3 0F 11 44 24 20 44 0F B6 8F 78 08 00 00 41 0F 28 D2 0F 28 CE 49 8B CE E8 ???????? 49 8B CE E8", 32};
inline constexpr Signature kPivotOffset{
    "PivotOffset", "4C 8D 8D A0110000 41 0F28 D5 48 8D 95 10140000 48 8B CF E8", 21};
inline constexpr Signature kPivotPosInterp{
    "PivotPosInterp",
    "E8 ???????? 0F 28 00 66 0F 7F 85 B0 12 00 00 0F 28 9D E0 00 00 00 0F 29 5D 60", 0};
inline constexpr Signature kCameraTick{
    "CameraTick", "48 8D AC 24 88 C2 FF FF B8 78 3E 00 00 E8 ???????? 48 2B E0", -13};

// Camera object fields.
inline constexpr uintptr_t kFovInterp = 0x50;
inline constexpr uintptr_t kPitch = 0x1E0;
inline constexpr uintptr_t kLockOnFlag = 0x215;
inline constexpr uintptr_t kXOffsetInterp = 0x220;
inline constexpr uintptr_t kDistanceInterp = 0x2F4;
inline constexpr uintptr_t kPivotSpeedZ = 0x328;
inline constexpr uintptr_t kPivotSpeed = 0x354;

struct Vec4 {
    float x, y, z, w;
};

using ScalarInterpFn = void* (QM_HOSTCALL*)(void* interp, float target, float c, uint8_t flag, float e, float f);
using GetInterpResultFn = float (QM_HOSTCALL*)(void* interp);
using PivotOffsetFn = float* (QM_HOSTCALL*)(void* object, void* a2, float a3, void* a4, uint64_t a5, uint64_t a6);
// Arguments not fixed: the replacement is an assembly thunk that forwards
// everything. This type is what the host and tests call it through.
using PivotPosInterpFn = Vec4* (QM_HOSTCALL*)(void* a1, void* a2, float a3, float a4);
using CameraTickFn = uintptr_t (QM_HOSTCALL*)(void* camera, float frameTime, uintptr_t a, uintptr_t b);

}  // namespace qm::host
