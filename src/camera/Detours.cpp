#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "camera/Camera.h"
#include "camera/Tuning.h"
#include "config/Settings.h"
#include "os/os.h"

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
inline float Zoomed(const Settings& record, float distance) {
    const float zoomed = distance * DistanceInForce(record.distanceMultiplier);
    return std::isfinite(zoomed) ? zoomed : distance;
}

// The camera updates in progress, each with the thread it runs on and the
// record it holds: every replacement called inside an update (and the pivot
// thunk's helper) reads the update's record, so a reload in the middle of an
// update takes effect from the next one, never halfway through a frame.
// More updates at once than slots (never seen) read a record per call.
struct UpdateSlot {
    std::atomic<uint32_t> thread{0};
    std::atomic<const Settings*> record{nullptr};
};
constexpr size_t kUpdateSlots = 8;
UpdateSlot updates[kUpdateSlots];

// The record of one camera update, held for its length.
class UpdateSettings {
public:
    UpdateSettings() : hold_(settings.Read()) {
        const uint32_t thread = os::CurrentThreadId();
        for (UpdateSlot& slot : updates) {
            uint32_t free = 0;
            if (slot.thread.compare_exchange_strong(free, thread, std::memory_order_acquire)) {
                slot.record.store(hold_.get(), relaxed);
                slot_ = &slot;
                return;
            }
        }
    }
    ~UpdateSettings() {
        if (slot_ == nullptr) return;
        slot_->record.store(nullptr, relaxed);
        slot_->thread.store(0, std::memory_order_release);
    }
    UpdateSettings(const UpdateSettings&) = delete;
    UpdateSettings& operator=(const UpdateSettings&) = delete;

private:
    const Published<const Settings>::Hold hold_;
    UpdateSlot* slot_ = nullptr;
};

// The record of the update this thread is in, or null outside one.
const Settings* UpdateRecord() {
    const uint32_t thread = os::CurrentThreadId();
    for (const UpdateSlot& slot : updates)
        if (slot.thread.load(relaxed) == thread) return slot.record.load(relaxed);
    return nullptr;
}

// work on the one record a call reads: its thread's update's, or outside an
// update one held for the call.
template <typename Work>
auto WithRecord(Work work) {
    if (const Settings* record = UpdateRecord()) return work(*record);
    const auto held = settings.Read();
    return work(*held);
}

// The replacements' work on a record, apart and in the host convention, so
// that the paths that pass through save nothing for it (natively, a call in
// the other convention has the caller save the registers it clobbers).
__attribute__((noinline)) float QM_HOSTCALL FovMultiplier() {
    return WithRecord([](const Settings& record) { return FovInForce(record.fovMultiplier); });
}

__attribute__((noinline)) float QM_HOSTCALL YOffset() {
    return WithRecord([](const Settings& record) { return record.yOffset; });
}

__attribute__((noinline)) float QM_HOSTCALL XOffset(float r) {
    return WithRecord([r](const Settings& record) {
        // A lock-on flag above 1 drives the blend past 1; the mix stays a mix.
        const float t = std::min(1.0f, std::max(0.0f, lockOnBlend.load(relaxed)));
        return (r * record.xOffsetMultiplier) * t + (1.0f - t) * record.xOffset;
    });
}

__attribute__((noinline)) float QM_HOSTCALL Distance(const uint8_t* camera, float r) {
    return WithRecord([camera, r](const Settings& record) {
        DistanceEvaluator* const evaluator = record.distance.get();
        return Zoomed(record, evaluator ? evaluator->Evaluate(r, LoadField(camera, host::kPitch)) : r);
    });
}

}  // namespace

uintptr_t QM_HOSTCALL CameraTickDetour(void* camera, float frameTime, uintptr_t a, uintptr_t b) {
    const UpdateSettings update;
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
        target = target * FovMultiplier();
    return ScalarInterpTrampoline(interp, target, c, flag, e, f);
}

float QM_HOSTCALL GetInterpResultDetour(void* interp) {
    const float r = GetInterpResultTrampoline(interp);
    const auto cam = reinterpret_cast<uintptr_t>(currentCamera.load(relaxed));
    if (cam == 0)
        return r;
    const auto p = reinterpret_cast<uintptr_t>(interp);
    if (p == cam + host::kXOffsetInterp) return XOffset(r);
    if (p == cam + host::kDistanceInterp) return Distance(reinterpret_cast<const uint8_t*>(cam), r);
    return r;
}

float* QM_HOSTCALL PivotOffsetDetour(void* object, void* a2, float a3, void* a4, uint64_t a5, uint64_t a6) {
    float* vector = PivotOffsetTrampoline(object, a2, a3, a4, a5, a6);
    // A host that ever hands back no vector gets it back rather than a crash.
    if (vector != nullptr && adjustmentsOn.load(relaxed))
        vector[1] = vector[1] + YOffset();
    return vector;
}

void QM_HOSTCALL ScalePivotSpeeds(uint8_t* camera) {
    WithRecord([camera](const Settings& record) {
        const float speedMultiplier = record.speedMultiplier;
        // The z factor as the file gave it: not above 0 (its built-in value)
        // follows speedMultiplier, which would otherwise freeze the vertical
        // follow.
        const float speedMultiplierZ = PivotSpeedZ(speedMultiplier, record.speedMultiplierZ);
        StoreField(camera, host::kPivotSpeed, speedMultiplier * LoadField(camera, host::kPivotSpeed));
        StoreField(camera, host::kPivotSpeedZ, speedMultiplierZ * LoadField(camera, host::kPivotSpeedZ));
    });
}

}  // namespace qm
