#pragma once
// The settings record. Floats are single 32-bit values read and written whole
// (relaxed atomics) by the host's threads; the distance expression is an
// evaluator of its own, a new one for each new text, replaced as a whole. The
// keys that fill the record, and their built-in values, are in
// config/SettingKeys.h; the loader is config/SettingsLoad.h.

#include <atomic>
#include <cstdint>
#include <string>

#include "config/Published.h"
#include "config/Verdict.h"
#include "expr/DistanceEvaluator.h"

namespace qm {

struct Settings {
    // Every field at its built-in value; no evaluator yet (the module's
    // attach makes the first).
    Settings();

    std::atomic<float> fovMultiplier;
    std::atomic<float> xOffset;
    std::atomic<float> xOffsetMultiplier;
    std::atomic<float> yOffset;
    std::atomic<float> speedMultiplier;
    std::atomic<float> speedMultiplierZ;
    // The evaluator of the distance text in force; none gives the host's d.
    Published<DistanceEvaluator> distance;
    std::atomic<float> distanceMultiplier;
    // Key codes (config/KeyName.h); 0 for none.
    std::atomic<int> toggleKey;
    std::atomic<int> fovUpKey;
    std::atomic<int> fovDownKey;
    std::atomic<float> fovStep;
    std::atomic<int> distanceOutKey;
    std::atomic<int> distanceInKey;
    std::atomic<float> distanceStep;
    std::atomic<int> resetKey;
    std::atomic<int> saveKey;
};

extern Settings settings;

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

// The distance text in force (the built-in one before the first evaluator).
std::string CopyDistance();

// The first evaluator, of the text in force, with states from makeState:
// false when it gives none. At the module's attach.
bool StartDistance(std::function<lua_State*()> makeState);

// Puts text in force as the distance, in a new evaluator made with the
// options of the one it replaces; an unchanged text keeps its evaluator, and
// with it the globals it left. Gives the compile's verdict on the text.
Verdict ReplaceDistance(const std::string& text);

// The evaluator in force taken away and closed, its waiting failure logged:
// for the module's detach.
void StopDistance();

// From the once-a-second pass: logs the waiting failure of the evaluator in
// force, and makes it afresh from the same text when it has worn its state
// out (one log line).
void LookAfterDistance();

// settings back at the built-in values, as a fresh module holds them before
// its attach (no evaluator: the host's d): for the preview and tests, which
// read several files in one process.
void RestoreBuiltIns();

namespace detail {
// Puts text in force in a new evaluator even when the text is unchanged, so
// it starts afresh: for tests, benchmarks and tools, which set a text and
// want it compiled, where the loader keeps an unchanged text's evaluator.
void SetDistanceText(const std::string& text);
}  // namespace detail

}  // namespace qm
