#pragma once
// What the game documents of its camera for mods: the five functions' call
// sites by signature and the camera object's fields by byte offset. Spelled
// here from that description rather than taken from the module, so that a
// wrong offset or signature in the module shows as a failing case instead of
// being agreed by both sides.

#include <cstdint>

namespace layout {

struct Signature {
    const char* label;
    const char* pattern;
    int32_t offset;  // from the first match to the call (or the function's start)
};

inline constexpr Signature kScalarInterp{
    "ScalarInterp", "F3 0F 10 55 50 F3 44 0F 11 5C 24 28 F3 0F 11 44 24 20 E8 ???????? 48 8B CE E8", 18};
inline constexpr Signature kGetInterpResult{
    "GetInterpResult",
    "F3 0F 11 44 24 20 44 0F B6 8F 78 08 00 00 41 0F 28 D2 0F 28 CE 49 8B CE E8 ???????? 49 8B CE E8", 32};
inline constexpr Signature kPivotOffset{"PivotOffset",
                                        "4C 8D 8D A0110000 41 0F28 D5 48 8D 95 10140000 48 8B CF E8", 21};
inline constexpr Signature kPivotPosInterp{
    "PivotPosInterp", "E8 ???????? 0F 28 00 66 0F 7F 85 B0 12 00 00 0F 28 9D E0 00 00 00 0F 29 5D 60", 0};
inline constexpr Signature kCameraTick{"CameraTick",
                                       "48 8D AC 24 88 C2 FF FF B8 78 3E 00 00 E8 ???????? 48 2B E0", -13};

// Camera object fields.
inline constexpr uintptr_t kFovInterp = 0x50;       // interpolator
inline constexpr uintptr_t kPitch = 0x1E0;          // float
inline constexpr uintptr_t kLockOnFlag = 0x215;     // byte: 0 free aim, 1 locked on
inline constexpr uintptr_t kXOffsetInterp = 0x220;  // interpolator
inline constexpr uintptr_t kDistanceInterp = 0x2F4; // interpolator
inline constexpr uintptr_t kPivotSpeedZ = 0x328;    // float
inline constexpr uintptr_t kPivotSpeed = 0x354;     // float

}  // namespace layout
