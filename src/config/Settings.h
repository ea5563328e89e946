#pragma once
// The settings record: every value the camera and the keys read, as one load
// left them. A record in force is never changed: a reload builds a whole new
// one and puts it in force in one step, so the host's threads see the old
// record or the new one, never a mix, without a lock or an allocation. The
// distance expression is an evaluator of its own, which records share while
// the text stays the same. The keys that fill a record, and their built-in
// values, are in config/SettingKeys.h; the loader is config/SettingsLoad.h.

#include <functional>
#include <memory>
#include <string>

#include "config/Published.h"
#include "config/Verdict.h"
#include "expr/DistanceEvaluator.h"

namespace qm {

struct Settings {
    // Every value at its built-in value, and no evaluator (the host's d)
    // until the module's attach makes the first.
    Settings();

    float fovMultiplier;
    float xOffset;
    float xOffsetMultiplier;
    float yOffset;
    float speedMultiplier;
    float speedMultiplierZ;
    // The evaluator of the distance text; none gives the host's d.
    std::shared_ptr<DistanceEvaluator> distance;
    float distanceMultiplier;
    // Key codes (config/KeyName.h); 0 for none.
    int toggleKey;
    int fovUpKey;
    int fovDownKey;
    float fovStep;
    int distanceOutKey;
    int distanceInKey;
    float distanceStep;
    int resetKey;
    int saveKey;

    // The distance text: the evaluator's, the built-in one without one.
    std::string DistanceText() const;
};

// The record in force. The host's threads read it through a hold for the
// length of a call (settings.Read()); only the functions below put another
// in force, one at a time.
extern Published<const Settings> settings;

// A vertical follow factor that is not above 0 (NaN included) stands for the
// pivot's speed factor: 0 means "the same as speed-multiplier". The record
// keeps the factor as the file gave it, and this decides what the camera
// gets, at start and after every reload alike: a file that leaves the key
// out goes on following speed-multiplier.
inline bool FollowsSpeed(float speedZ) { return !(speedZ > 0.0f); }
inline float PivotSpeedZ(float speed, float speedZ) { return FollowsSpeed(speedZ) ? speed : speedZ; }

// The value of a number field of record the camera works with: the field
// itself, the vertical follow factor decided by PivotSpeedZ.
inline float NumberInForce(const Settings& record, float Settings::*field) {
    if (field == &Settings::speedMultiplierZ) return PivotSpeedZ(record.speedMultiplier, record.*field);
    return record.*field;
}

// The distance text in force.
std::string CopyDistance();

// A copy of the record in force handed to change, then put in force whole:
// the one way a record changes. Writers take turns; never on the host's
// threads. The record replaced goes once no call can hold it, its evaluator
// with it (and that one's waiting failure to the log) unless the new record
// shares it.
void ChangeSettings(const std::function<void(Settings&)>& change);

// The evaluator a record changed by a load gives the distance text: the one
// it has for an unchanged text, so that text keeps its globals, or a new one
// made with its evaluator's options, taking over from it.
std::shared_ptr<DistanceEvaluator> EvaluatorFor(const Settings& record, const std::string& text);

// The first evaluator, of the text in force, with states from makeState:
// false when it gives none. At the module's attach.
bool StartDistance(std::function<lua_State*()> makeState);

// The evaluator taken out of force and closed, its waiting failure logged:
// for the module's detach.
void StopDistance();

// From the once-a-second pass: logs the waiting failure of the evaluator in
// force, and makes it afresh from the same text when it has worn its state
// out (one log line).
void LookAfterDistance();

// The built-in record in force, as a fresh module holds it before its attach
// (no evaluator: the host's d): for the preview and tests, which read several
// files in one process.
void RestoreBuiltIns();

namespace detail {
// Puts text in force in a new evaluator even when the text is unchanged, so
// it starts afresh: for tests, benchmarks and tools, which set a text and
// want it compiled, where the loader keeps an unchanged text's evaluator.
void SetDistanceText(const std::string& text);
}  // namespace detail

}  // namespace qm
