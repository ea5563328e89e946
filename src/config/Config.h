#pragma once
// The settings record. Floats are single 32-bit values read and written whole
// (relaxed atomics) by the host's threads; the distance text is replaced and
// copied only under distanceLock.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace qm {

struct Settings {
    std::atomic<float> fovMultiplier{1.0f};
    std::atomic<float> xOffset{0.0f};
    std::atomic<float> xOffsetMultiplier{1.0f};
    std::atomic<float> yOffset{0.0f};
    std::atomic<float> speedMultiplier{1.0f};
    std::atomic<float> speedMultiplierZ{0.0f};
    std::string distance{"d"};
    // Bumped (under distanceLock, release) whenever distance is replaced, so
    // the evaluator can tell a changed text without a lock or a copy.
    std::atomic<uint64_t> distanceVersion{0};
};

extern Settings Config;
extern std::mutex distanceLock;

// Relaxed whole-value access for readers and the loader.
inline float Get(const std::atomic<float>& field) { return field.load(std::memory_order_relaxed); }
inline void Set(std::atomic<float>& field, float value) { field.store(value, std::memory_order_relaxed); }

// Fills Config from the INI file at path, or changes nothing and logs
// "Cannot read config file.".
void LoadConfig(const std::string& path);

// Copies the distance text (and its version) under distanceLock.
std::string CopyDistance(uint64_t* version = nullptr);

}  // namespace qm
