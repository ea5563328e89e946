#pragma once
// What the keys that tune the camera do, each pressed key's name given for
// its log line: the field of view and the distance up and down by their
// steps (camera/Tuning.h holds the factors), back to the file's values, and
// the values in force saved into the settings file.

#include <atomic>
#include <string>

namespace qm {

// The multiplier in force may go no further than this from 1, either way,
// by the keys: past it a game's camera stops making sense.
inline constexpr float kMostTuned = 10.0f;
// The step a setting not above 1 stands for.
inline constexpr float kDefaultStep = 1.05f;

// The step a step setting's value stands for.
float StepInUse(float step);

// Up: the multiplier in force times the step; down: divided by it. Logs
// "Field of view x1.16 (key PageUp)" or, at the bound, the same with
// ": as far as the keys go".
void StepFov(bool up, const std::string& keyName);
// The same for the distance: "Distance x1.1 (key End)".
void StepDistance(bool out, const std::string& keyName);

// Back to the file's values; logs them.
void ResetTuning(const std::string& keyName);

// The multipliers in force written into the settings file, those that differ
// from the file's: the one beside the module, or, when there is none, the
// one the first load fell back to (fallback, a full path; empty for none),
// else a new one beside the module. Logs what was saved where, that there was
// nothing to save, or why it failed.
void SaveTuning(const std::string& moduleDirectory, const std::string& fallback, const std::string& keyName);

// A multiplier as the log shows it, three digits: "1.16", "1", "0.952".
std::string ShownMultiplier(float value);
// A multiplier as the file gets it: the shortest text that reads back as the
// same float.
std::string SavedMultiplier(float value);

}  // namespace qm
