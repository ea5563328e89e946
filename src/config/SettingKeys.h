#pragma once
// Every key of Quillmoor.ini, in the order the shipped file gives them: its
// section and name, the field of the settings record it fills, its built-in
// value and what it does. The loader, the preview, the record's built-in
// values and the checks of the shipped file and of README's key table all
// take them from here; a new key is one more row.

#include <atomic>
#include <string>

#include "config/Settings.h"

namespace qm {

enum class KeyKind {
    // A float field, read as strtof reads in the C locale; a text without a
    // number keeps the field, a value that is not finite rejects the file.
    kNumber,
    // The distance expression: the text of Settings::distance's evaluator.
    kExpression,
    // A key's name (config/KeyName.h), kept as its virtual-key code; a name
    // that is no key keeps the field and is logged.
    kKeyName,
};

struct SettingKey {
    const char* section;
    const char* name;
    KeyKind kind;
    // kNumber: the field and its built-in value.
    float Settings::*number;
    float builtInNumber;
    // kExpression: the built-in text.
    const char* builtInText;
    // One paragraph for players, as README's key table gives it.
    const char* meaning;
    // kKeyName: the field (builtInText holds the built-in name).
    int Settings::*keyCode = nullptr;
};

inline constexpr SettingKey kSettingKeys[] = {
    {"common", "fov-multiplier", KeyKind::kNumber, &Settings::fovMultiplier, 1.0f, nullptr,
     "Multiplies the field of view the game aims at. `1.2` is a fifth wider, `0.8` narrower."},
    {"common", "y-offset", KeyKind::kNumber, &Settings::yOffset, 0.0f, nullptr,
     "Added to the height of the pivot (the point the camera turns around), in the game's units, on every pivot "
     "computation."},
    {"common", "distance", KeyKind::kExpression, nullptr, 0.0f, "d",
     "Lua expression for the camera distance; see the distance expression below. `d` keeps the game's distance."},
    {"common", "distance-multiplier", KeyKind::kNumber, &Settings::distanceMultiplier, 1.0f, nullptr,
     "Multiplies the distance the expression gives, whatever the expression: `1.5` is half as far again. The "
     "`distance-out` and `distance-in` keys change it while you play."},
    {"common", "toggle-key", KeyKind::kKeyName, nullptr, 0.0f, "",
     "A key (`ScrollLock`, `Ctrl+T`, `Pad:Back+Start`: any of the [key names](#key-names)) that switches every "
     "adjustment off, so the camera is the game's own, and on again, while the game's window is in front. Empty: no key.",
     &Settings::toggleKey},
    {"free-aim", "x-offset", KeyKind::kNumber, &Settings::xOffset, 0.0f, nullptr,
     "Sideways camera offset in free aim. It *replaces* the game's own free-aim offset."},
    {"lock-on", "x-offset-multiplier", KeyKind::kNumber, &Settings::xOffsetMultiplier, 1.0f, nullptr,
     "Multiplies the game's sideways offset while locked on. The camera blends between the free-aim offset and "
     "this one as lock-on starts and ends, at a rate set by the frame time."},
    {"pivot", "speed-multiplier", KeyKind::kNumber, &Settings::speedMultiplier, 1.0f, nullptr,
     "Multiplies the speed at which the pivot follows the character."},
    // Built-in 0, not 1: it goes on following speed-multiplier when a player
    // changes only that.
    {"pivot", "speed-multiplier-z", KeyKind::kNumber, &Settings::speedMultiplierZ, 0.0f, nullptr,
     "Multiplies the vertical follow speed. A value that is not above 0 (0 or negative) means \"the same as "
     "`speed-multiplier`\"."},
    {"keys", "fov-up", KeyKind::kKeyName, nullptr, 0.0f, "",
     "A key (any of the [key names](#key-names), or a gamepad chord such as `Pad:Back+DPadUp`) that widens the "
     "field of view: the multiplier in force times `fov-step`. Empty: no key.",
     &Settings::fovUpKey},
    {"keys", "fov-down", KeyKind::kKeyName, nullptr, 0.0f, "",
     "A key that narrows the field of view: the multiplier in force divided by `fov-step`. Empty: no key.",
     &Settings::fovDownKey},
    {"keys", "fov-step", KeyKind::kNumber, &Settings::fovStep, 1.05f, nullptr,
     "How much one press of `fov-up` or `fov-down` changes the field of view. A value not above 1 counts as "
     "1.05."},
    {"keys", "distance-out", KeyKind::kKeyName, nullptr, 0.0f, "",
     "A key that moves the camera further out: the distance multiplier in force times `distance-step`. Empty: no "
     "key.",
     &Settings::distanceOutKey},
    {"keys", "distance-in", KeyKind::kKeyName, nullptr, 0.0f, "",
     "A key that brings the camera closer: the distance multiplier in force divided by `distance-step`. Empty: no "
     "key.",
     &Settings::distanceInKey},
    {"keys", "distance-step", KeyKind::kNumber, &Settings::distanceStep, 1.05f, nullptr,
     "How much one press of `distance-out` or `distance-in` changes the distance. A value not above 1 counts as "
     "1.05."},
    {"keys", "reset", KeyKind::kKeyName, nullptr, 0.0f, "",
     "A key that takes back what the four keys above did: the field of view and the distance as the file gives "
     "them. Empty: no key.",
     &Settings::resetKey},
    {"keys", "save", KeyKind::kKeyName, nullptr, 0.0f, "",
     "A key that writes the field of view and distance multipliers in force into `Quillmoor.ini` beside "
     "`Quillmoor.dll`: only those two values change, every other byte of the file stays. Empty: no key.",
     &Settings::saveKey},
};

}  // namespace qm
