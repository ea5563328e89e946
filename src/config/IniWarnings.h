#pragma once
// What an accepted INI file holds that the module reads otherwise than a
// player meant, one sentence each with the fix: a decimal comma and what the
// number is read as, a number in quotes, an empty value, an indented key
// line, a ";" with no blank before it, a key in another section or before
// any, a name that is no setting, a key given twice, a multiplier far from
// any a player means. The game's log and the preview give these, in these
// words.

#include <string>
#include <vector>

class INIReader;

namespace qm {

// The warnings for the file at path, which reader has read without a bad
// line, in the file's order; empty when there are none. Each names the line
// it is about.
std::vector<std::string> IniWarnings(const std::string& path, const INIReader& reader);

// Logs each of them as "Settings warning: <warning>".
void LogIniWarnings(const std::vector<std::string>& warnings);

}  // namespace qm
