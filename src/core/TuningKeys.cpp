#include "core/TuningKeys.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "camera/Tuning.h"
#include "config/ConfigWatch.h"
#include "config/IniSave.h"
#include "config/Settings.h"
#include "config/SettingsFile.h"
#include "config/SettingsLoad.h"
#include "log/Logger.h"
#include "os/Paths.h"

namespace qm {

namespace {

// Moves the factor of tuning by step (up or down) against the file's value,
// unless the value in force would go past the bound; returns the value in
// force afterwards and whether it moved.
std::pair<float, bool> Step(std::atomic<uint64_t>& tuning, float fileValue, float step, bool up) {
    const Tuning now = UnpackTuning(tuning.load(std::memory_order_relaxed));
    // A factor set against another value of the file lapsed with it.
    const float factor = fileValue == now.base ? now.factor : 1.0f;
    const float inForce = fileValue * factor;
    const float next = up ? factor * step : factor / step;
    const float nextInForce = fileValue * next;
    const float size = std::fabs(nextInForce);
    const bool growing = size > std::fabs(inForce);
    if ((growing && size > kMostTuned) || (!growing && size < 1.0f / kMostTuned && size != 0.0f))
        return {inForce, false};
    tuning.store(PackTuning({next, fileValue}), std::memory_order_relaxed);
    return {nextInForce, true};
}

void LogStep(const char* what, std::pair<float, bool> step, const std::string& keyName) {
    Logger::Instance()->Log("%s x%s (key %s)%s", what, ShownMultiplier(step.first).c_str(), keyName.c_str(),
                            step.second ? "" : ": as far as the keys go");
}

}  // namespace

float StepInUse(float step) {
    return step > 1.0f && std::isfinite(step) ? step : kDefaultStep;
}

std::string ShownMultiplier(float value) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 3).ptr;
    return std::string(text, end);
}

std::string SavedMultiplier(float value) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

void StepFov(bool up, const std::string& keyName) {
    const auto record = settings.Read();
    LogStep("Field of view", Step(fovTuning, record->fovMultiplier, StepInUse(record->fovStep), up), keyName);
}

void StepDistance(bool out, const std::string& keyName) {
    const auto record = settings.Read();
    LogStep("Distance", Step(distanceTuning, record->distanceMultiplier, StepInUse(record->distanceStep), out),
            keyName);
}

void ResetTuning(const std::string& keyName) {
    fovTuning.store(kUntuned, std::memory_order_relaxed);
    distanceTuning.store(kUntuned, std::memory_order_relaxed);
    const auto record = settings.Read();
    Logger::Instance()->Log("Field of view x%s and distance x%s, as the file gives them (key %s)",
                            ShownMultiplier(record->fovMultiplier).c_str(),
                            ShownMultiplier(record->distanceMultiplier).c_str(), keyName.c_str());
}

void SaveTuning(const std::string& moduleDirectory, const std::string& fallback, const std::string& keyName) {
    float fovFile = 0.0f, distanceFile = 0.0f;
    {
        const auto record = settings.Read();
        fovFile = record->fovMultiplier;
        distanceFile = record->distanceMultiplier;
    }
    const float fov = FovInForce(fovFile);
    const float distance = DistanceInForce(distanceFile);
    const std::string shown = "field of view x" + ShownMultiplier(fov) + " and distance x" + ShownMultiplier(distance);
    std::vector<IniEdit> edits;
    // Only what the keys changed; the rest of the file is the player's.
    if (fov != fovFile) edits.push_back({"common", "fov-multiplier", SavedMultiplier(fov)});
    if (distance != distanceFile) edits.push_back({"common", "distance-multiplier", SavedMultiplier(distance)});
    if (edits.empty()) {
        Logger::Instance()->Log("Nothing to save: %s are the file's (key %s)", shown.c_str(), keyName.c_str());
        return;
    }
    std::string path = SettingsPath(moduleDirectory);
    // The file the settings came from: the one the first load fell back to
    // when there is none beside the module, never whichever folder is
    // current by now.
    if (!PathExists(path) && !fallback.empty() && PathExists(fallback)) path = fallback;
    std::string failure;
    // The reload that the watch does after the save gives each factor's file
    // value a new one, so the factor lapses as the saved value takes over:
    // the camera sees the same values throughout.
    if (SaveIniEdits(path, edits, failure))
        Logger::Instance()->Log("Saved %s into %s (key %s)", shown.c_str(), FullPath(path).c_str(), keyName.c_str());
    else
        Logger::Instance()->Log("Cannot save the settings (key %s): %s", keyName.c_str(), failure.c_str());
}

}  // namespace qm
