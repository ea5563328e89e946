#pragma once
// What the player's keys have done to the field of view and the distance
// while the game runs: a factor on each multiplier of the settings file,
// kept apart from the file's values. Each factor is one 64-bit word, read
// whole, that holds it together with the file's value it was set against:
// the factor counts only while the file still gives that value. So a save of
// the values in force, and the reload that follows it, change nothing the
// camera sees, in whichever order the camera reads the two; and a new value
// in the file takes over from the keys.

#include <atomic>
#include <bit>
#include <cstdint>

namespace qm {

struct Tuning {
    float factor = 1.0f;
    float base = 1.0f;  // the file's multiplier when the factor was set
};

constexpr uint64_t PackTuning(Tuning tuning) {
    return uint64_t{std::bit_cast<uint32_t>(tuning.factor)} | uint64_t{std::bit_cast<uint32_t>(tuning.base)} << 32;
}

constexpr Tuning UnpackTuning(uint64_t word) {
    return {std::bit_cast<float>(static_cast<uint32_t>(word)), std::bit_cast<float>(static_cast<uint32_t>(word >> 32))};
}

// Factor 1: the file's values as they are.
inline constexpr uint64_t kUntuned = PackTuning({});

extern std::atomic<uint64_t> fovTuning;
extern std::atomic<uint64_t> distanceTuning;

// The multiplier in force, given the file's: the file's times the factor
// while the factor was set against it, else the file's alone.
inline float InForce(float fileValue, uint64_t word) {
    const Tuning tuning = UnpackTuning(word);
    return fileValue == tuning.base ? fileValue * tuning.factor : fileValue;
}

inline float FovInForce(float fileValue) { return InForce(fileValue, fovTuning.load(std::memory_order_relaxed)); }
inline float DistanceInForce(float fileValue) {
    return InForce(fileValue, distanceTuning.load(std::memory_order_relaxed));
}

}  // namespace qm
