#pragma once
// The settings record. Floats are single 32-bit values read and written whole
// (relaxed atomics) by the host's threads; the distance text is replaced and
// copied only under distanceLock. The keys that fill it, and their built-in
// values, are in config/SettingKeys.h; the loader is config/SettingsLoad.h.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace qm {

struct Settings {
    // Every field at its built-in value.
    Settings();

    std::atomic<float> fovMultiplier;
    std::atomic<float> xOffset;
    std::atomic<float> xOffsetMultiplier;
    std::atomic<float> yOffset;
    std::atomic<float> speedMultiplier;
    std::atomic<float> speedMultiplierZ;
    std::string distance;
    // The virtual-key code of the toggle key; 0 for none.
    std::atomic<int> toggleKey;
    // Bumped (under distanceLock, release) whenever distance is replaced, so
    // the evaluator can tell a changed text without a lock or a copy.
    std::atomic<uint64_t> distanceVersion{0};
};

extern Settings settings;
extern std::mutex distanceLock;

// Relaxed whole-value access for readers and the loader.
inline float Get(const std::atomic<float>& field) { return field.load(std::memory_order_relaxed); }
inline void Set(std::atomic<float>& field, float value) { field.store(value, std::memory_order_relaxed); }

// A vertical follow factor that is not above 0 (NaN included) stands for the
// pivot's speed factor: 0 means "the same as speed-multiplier". The record
// keeps the factor as the file gave it, and this decides what the camera
// gets, at start and after every reload alike: a file that leaves the key
// out goes on following speed-multiplier.
inline bool FollowsSpeed(float speedZ) { return !(speedZ > 0.0f); }
inline float PivotSpeedZ(float speed, float speedZ) { return FollowsSpeed(speedZ) ? speed : speedZ; }

// The value of a number field the camera works with: the field itself, the
// vertical follow factor decided by PivotSpeedZ.
inline float NumberInForce(std::atomic<float> Settings::*field) {
    if (field == &Settings::speedMultiplierZ) return PivotSpeedZ(Get(settings.speedMultiplier), Get(settings.*field));
    return Get(settings.*field);
}

// Copies the distance text (and its version) under distanceLock.
std::string CopyDistance(uint64_t* version = nullptr);

// Puts text in place as the distance. An unchanged text keeps its version, and
// so the evaluator's compiled chunk.
void ReplaceDistance(std::string text);

// settings back at the built-in values, as a fresh module holds them: for the
// preview and tests, which read several files in one process.
void RestoreBuiltIns();

namespace detail {
// Puts text in place as the distance and moves its version even when the text
// is unchanged, so the evaluator compiles it afresh: for tests, benchmarks and
// tools, which set a text and want it compiled, where the loader keeps an
// unchanged text's compiled chunk.
void SetDistanceText(const std::string& text);
}  // namespace detail

}  // namespace qm
