#pragma once
// A number inside a string, read as Lua 5.1 reads one in the C locale. PUC
// Lua reads such numbers with the C runtime's strtod, which follows the
// runtime's locale: where lua51.dll shares its runtime with a game that has
// switched to a language with a decimal comma, "1.5" no longer reads. Used
// for the conversions that are ours to make, after Lua's own has failed.

#include <cstddef>

struct lua_State;

namespace qm {

// Whether text (up to its first zero byte, as Lua reads it) is a number:
// blanks around it, an optional sign, then decimal digits with an optional
// point and exponent; the point is always ".". Hex numbers, which need no
// point, are left to Lua's own reading, and so are the spellings of infinity
// and NaN that only some runtimes take.
bool ReadLuaNumber(const char* text, size_t length, double& value);

// Whether the value at index is a number or a string that reads as one,
// by Lua's own reading or else by ReadLuaNumber; value receives it.
bool LuaNumberAt(lua_State* L, int index, double& value);

}  // namespace qm
