#pragma once
// The names a player may give a key in the INI file, and the Windows
// virtual-key codes they stand for.

#include <string>

namespace qm {

// No key: the toggle is off.
inline constexpr int kNoKey = 0;
// A name that is none of F1-F12, a letter or a digit.
inline constexpr int kUnknownKey = -1;

// F1-F12, A-Z and 0-9, any case; the empty name is kNoKey.
int KeyCodeFromName(const std::string& name);

// The name KeyCodeFromName reads back ("F5", "Q", "7"); empty for kNoKey.
std::string KeyNameOf(int code);

}  // namespace qm
