#pragma once
// Shared by the camera tests: a camera object with the host's layout, bit
// helpers, and a fixture that starts and leaves every process-wide value the
// replacements touch as a fresh module holds it.

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>

#include "camera/Camera.h"
#include "camera/Tuning.h"
#include "config/Settings.h"

namespace qm {

namespace cameratest {

inline uint32_t Bits(float value) { return std::bit_cast<uint32_t>(value); }
inline float FromBits(uint32_t bits) { return std::bit_cast<float>(bits); }
inline uint64_t Bits(double value) { return std::bit_cast<uint64_t>(value); }

// Bit patterns only a true pass-through keeps: any arithmetic or conversion
// quiets a signalling NaN, and the others catch sign and denormal slips.
inline const float kSignallingNan = FromBits(0x7F812345u);
inline const float kNegativeSignallingNan = FromBits(0xFF9ABCDEu);
inline const float kQuietNan = FromBits(0x7FC54321u);
inline const float kDenormal = FromBits(0x00000003u);
inline const float kNegativeZero = FromBits(0x80000000u);

// A host camera object: raw bytes, fields by offset.
struct FakeCamera {
    alignas(16) uint8_t bytes[0x400] = {};

    void* At(uintptr_t offset) { return bytes + offset; }
    float Float(uintptr_t offset) const {
        float value;
        std::memcpy(&value, bytes + offset, sizeof value);
        return value;
    }
    void SetFloat(uintptr_t offset, float value) { std::memcpy(bytes + offset, &value, sizeof value); }
};

// The host's own CameraTick for tests: runs a body that calls the other
// functions the way the host does inside an update.
inline std::function<void()>& TickBody() {
    static std::function<void()> body;
    return body;
}

inline uintptr_t QM_HOSTCALL RunTickBody(void*, float, uintptr_t, uintptr_t) {
    if (TickBody())
        TickBody()();
    return 0;
}

// Runs body during an update of camera, entered through the replacement as
// the host enters it.
inline void DuringUpdate(FakeCamera& camera, std::function<void()> body, float frameTime = 0.0f) {
    TickBody() = std::move(body);
    CameraTickTrampoline = &RunTickBody;
    const host::CameraTickFn tick = &CameraTickDetour;
    tick(camera.bytes, frameTime, 0, 0);
    TickBody() = nullptr;
}

// Every process-wide value the replacements read, at what a fresh module
// holds, before and after each test.
class CameraFixture : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }

private:
    static void Reset() {
        RestoreBuiltIns();
        lockOnBlend.store(0.0f);
        currentCamera.store(nullptr);
        ScalarInterpTrampoline = nullptr;
        GetInterpResultTrampoline = nullptr;
        PivotOffsetTrampoline = nullptr;
        PivotPosInterpTrampoline = nullptr;
        CameraTickTrampoline = nullptr;
        adjustmentsOn.store(true);
        fovTuning.store(kUntuned);
        distanceTuning.store(kUntuned);
    }
};

}  // namespace cameratest

}  // namespace qm
