#include "camera/Camera.h"

// Filled in with the replacements.
std::atomic<uint8_t*> currentCamera{nullptr};
std::atomic<float> lockOnBlend{0.0f};
host::ScalarInterpFn ScalarInterpTrampoline = nullptr;
host::GetInterpResultFn GetInterpResultTrampoline = nullptr;
host::PivotOffsetFn PivotOffsetTrampoline = nullptr;
void* PivotPosInterpTrampoline = nullptr;
host::CameraTickFn CameraTickTrampoline = nullptr;

void* QM_HOSTCALL ScalarInterpDetour(void* i, float t, float c, uint8_t fl, float e, float f) {
    return ScalarInterpTrampoline(i, t, c, fl, e, f);
}
float QM_HOSTCALL GetInterpResultDetour(void* i) { return GetInterpResultTrampoline(i); }
float* QM_HOSTCALL PivotOffsetDetour(void* o, void* a2, float a3, void* a4, uint64_t a5, uint64_t a6) {
    return PivotOffsetTrampoline(o, a2, a3, a4, a5, a6);
}
uintptr_t QM_HOSTCALL CameraTickDetour(void* c, float ft, uintptr_t a, uintptr_t b) {
    return CameraTickTrampoline(c, ft, a, b);
}
extern "C" void PivotPosInterpDetour() {}
