#pragma once
// What a successful load tells the player beyond applying the file: every
// value in force afterwards. What the file holds that a player may not have
// meant is config/IniWarnings.h.

#include <string>

namespace qm {

struct Settings;

// Every setting of record on one line, section by section in the key table's
// order: "[common] fov-multiplier = 1.5, ...; [free-aim] ...".
std::string SettingsInForce(const Settings& record);

}  // namespace qm
