#pragma once
// What a successful load tells the player beyond applying the file: the
// names in it that are no settings, and every value in force afterwards.

#include <string>

class INIReader;

namespace qm {

// The names the reader holds that are no settings, in the reader's order:
// "[camera] (the whole section), [common] fov-multipler"; empty when there
// are none.
std::string UnknownSettings(const INIReader& reader);

// Every setting now in settings on one line, section by section in the key
// table's order: "[common] fov-multiplier = 1.5, ...; [free-aim] ...".
std::string SettingsInForce();

}  // namespace qm
