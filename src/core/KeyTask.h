#pragma once
// The key task: polled from a task of its own (the game's keyboard is never
// hooked), it looks at every key setting, keyboard keys and gamepad chords
// alike, and runs what a key is for when it is pressed while the game's
// window is in front: the toggle of every adjustment, and the keys that tune
// the field of view and the distance (core/TuningKeys.h).

#include <atomic>
#include <cstdint>
#include <string>

#include "config/Settings.h"
#include "core/GamePad.h"

namespace qm {

// Often enough that a quick press is still seen as down.
inline constexpr uint32_t kKeyPollMs = 20;

enum class KeyAction { kToggle, kFovUp, kFovDown, kDistanceOut, kDistanceIn, kReset, kSave };
inline constexpr size_t kKeyActions = 7;
inline constexpr uint32_t ActionBit(KeyAction action) { return 1u << static_cast<unsigned>(action); }

// Each action and the setting that names its key.
struct KeyBinding {
    KeyAction action;
    int Settings::*key;
};
inline constexpr KeyBinding kKeyBindings[kKeyActions] = {
    {KeyAction::kToggle, &Settings::toggleKey},           {KeyAction::kFovUp, &Settings::fovUpKey},
    {KeyAction::kFovDown, &Settings::fovDownKey},         {KeyAction::kDistanceOut, &Settings::distanceOutKey},
    {KeyAction::kDistanceIn, &Settings::distanceInKey},   {KeyAction::kReset, &Settings::resetKey},
    {KeyAction::kSave, &Settings::saveKey},
};

struct KeyLook {
    int code = 0;          // the key looked at last time
    bool wasDown = false;  // whether it was down (a chord: all of it held) then
};

struct KeyPoll {
    KeyLook looks[kKeyActions];
    GamePads pads;
    // Where the settings file is looked for when the save key is pressed:
    // beside the module, else where the first load fell back to (the
    // current directory's file as it was at attach).
    std::string moduleDirectory;
    std::string fallbackSettings;
};

// One look at every key setting. A press (the key going down, or pressed and
// let go since the last look; a chord becoming held whole) while a window of
// this process is in front runs its action. When keys that differ only in
// what is held with them are pressed at once (Ctrl+F5 and F5, Pad:Back+DPadUp
// and Pad:DPadUp), only the one with the most counts. Returns the actions it
// ran, as ActionBit bits.
uint32_t PollKeys(KeyPoll& poll);

}  // namespace qm
