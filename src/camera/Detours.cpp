#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/Camera.h"
#include "camera/Tuning.h"
#include "config/Settings.h"

namespace qm {

std::atomic<uint8_t*> currentCamera{nullptr};
std::atomic<float> lockOnBlend{0.0f};
std::atomic<bool> adjustmentsOn{true};
host::ScalarInterpFn ScalarInterpTrampoline = nullptr;
host::GetInterpResultFn GetInterpResultTrampoline = nullptr;
host::PivotOffsetFn PivotOffsetTrampoline = nullptr;
void* PivotPosInterpTrampoline = nullptr;
host::CameraTickFn CameraTickTrampoline = nullptr;

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

// The camera object is raw host memory: go through memcpy rather than casts.
inline float LoadField(const uint8_t* camera, uintptr_t offset) {
    float value;
    std::memcpy(&value, camera + offset, sizeof value);
    return value;
}

inline void StoreField(uint8_t* camera, uintptr_t offset, float value) {
    std::memcpy(camera + offset, &value, sizeof value);
}

// The expression's distance times the multiplier in force; a product too
// large for a float keeps the expression's own.
inline float Zoomed(float distance) {
    const float zoomed = distance * DistanceInForce(Get(settings.distanceMultiplier));
    return std::isfinite(zoomed) ? zoomed : distance;
}

}  // namespace

uintptr_t QM_HOSTCALL CameraTickDetour(void* camera, float frameTime, uintptr_t a, uintptr_t b) {
    auto* cam = static_cast<uint8_t*>(camera);
    const float flag = static_cast<float>(cam[host::kLockOnFlag]);
    // Switched off, no camera is current, so the replacements that act on it
    // pass everything through. The blend still follows the flag, so that
    // switching on again finds it where the player's lock-on is.
    currentCamera.store(adjustmentsOn.load(relaxed) ? cam : nullptr, relaxed);

    float blend = lockOnBlend.load(relaxed);
    const float diff = flag - blend;
    if (std::fabs(static_cast<double>(diff)) <= 0.0001) {
        blend = flag;
    } else {
        // std::max(0.0, NaN) is 0.0, so a NaN frame time holds the blend.
        const double k = std::min(1.0, std::max(0.0, static_cast<double>(frameTime)));
        const float step = static_cast<float>(k * static_cast<double>(diff));
        blend = step + blend;
    }
    lockOnBlend.store(blend, relaxed);

    const uintptr_t result = CameraTickTrampoline(camera, frameTime, a, b);
    currentCamera.store(nullptr, relaxed);
    return result;
}

void* QM_HOSTCALL ScalarInterpDetour(void* interp, float target, float c, uint8_t flag, float e, float f) {
    const auto cam = reinterpret_cast<uintptr_t>(currentCamera.load(relaxed));
    if (cam != 0 && reinterpret_cast<uintptr_t>(interp) == cam + host::kFovInterp)
        target = target * FovInForce(Get(settings.fovMultiplier));
    return ScalarInterpTrampoline(interp, target, c, flag, e, f);
}

float QM_HOSTCALL GetInterpResultDetour(void* interp) {
    const float r = GetInterpResultTrampoline(interp);
    const auto cam = reinterpret_cast<uintptr_t>(currentCamera.load(relaxed));
    if (cam == 0)
        return r;
    const auto p = reinterpret_cast<uintptr_t>(interp);
    if (p == cam + host::kXOffsetInterp) {
        // A lock-on flag above 1 drives the blend past 1; the mix stays a mix.
        const float t = std::min(1.0f, std::max(0.0f, lockOnBlend.load(relaxed)));
        return (r * Get(settings.xOffsetMultiplier)) * t + (1.0f - t) * Get(settings.xOffset);
    }
    if (p == cam + host::kDistanceInterp) {
        const auto evaluator = settings.distance.Read();
        const auto* camera = reinterpret_cast<const uint8_t*>(cam);
        return Zoomed(evaluator ? evaluator->Evaluate(r, LoadField(camera, host::kPitch)) : r);
    }
    return r;
}

float* QM_HOSTCALL PivotOffsetDetour(void* object, void* a2, float a3, void* a4, uint64_t a5, uint64_t a6) {
    float* vector = PivotOffsetTrampoline(object, a2, a3, a4, a5, a6);
    // A host that ever hands back no vector gets it back rather than a crash.
    if (vector != nullptr && adjustmentsOn.load(relaxed))
        vector[1] = vector[1] + Get(settings.yOffset);
    return vector;
}

void QM_HOSTCALL ScalePivotSpeeds(uint8_t* camera) {
    const float speedMultiplier = Get(settings.speedMultiplier);
    // The z factor as the file gave it: not above 0 (its built-in value)
    // follows speedMultiplier, which would otherwise freeze the vertical follow.
    const float speedMultiplierZ = PivotSpeedZ(speedMultiplier, Get(settings.speedMultiplierZ));
    StoreField(camera, host::kPivotSpeed, speedMultiplier * LoadField(camera, host::kPivotSpeed));
    StoreField(camera, host::kPivotSpeedZ, speedMultiplierZ * LoadField(camera, host::kPivotSpeedZ));
}

}  // namespace qm
