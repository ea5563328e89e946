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
    // The distance expression: Settings::distance, replaced under distanceLock.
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
    std::atomic<float> Settings::*number;
    float builtInNumber;
    // kExpression: the built-in text.
    const char* builtInText;
    // One paragraph for players, as README's key table gives it.
    const char* meaning;
    // kKeyName: the field (builtInText holds the built-in name).
    std::atomic<int> Settings::*keyCode = nullptr;
};

inline constexpr SettingKey kSettingKeys[] = {
    {"common", "fov-multiplier", KeyKind::kNumber, &Settings::fovMultiplier, 1.0f, nullptr,
     "Multiplies the field of view the game aims at. `1.2` is a fifth wider, `0.8` narrower."},
    {"common", "y-offset", KeyKind::kNumber, &Settings::yOffset, 0.0f, nullptr,
     "Added to the height of the pivot (the point the camera turns around), in the game's units, on every pivot "
     "computation."},
    {"common", "distance", KeyKind::kExpression, nullptr, 0.0f, "d",
     "Lua expression for the camera distance; see the distance expression below. `d` keeps the game's distance."},
    {"common", "toggle-key", KeyKind::kKeyName, nullptr, 0.0f, "",
     "A key (`F5`, `Home`, `Ctrl+T`: any of the [key names](#key-names)) that switches every adjustment off, so "
     "the camera is the game's own, and on again, while the game's window is in front. Empty: no key.",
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
};

}  // namespace qm
