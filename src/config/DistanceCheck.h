#pragma once
// How a distance expression becomes Lua code, and a compile of it the way the
// camera will run it, in a Lua state of its own, so a mistyped expression can
// be reported when the file is read instead of the camera quietly snapping to 0.

#include <string>

#include "config/Verdict.h"

struct lua_State;

namespace qm {

// Compiles text as the camera runs it: the chunk "out=" + text, named "dist"
// in Lua's messages, so the expression's value lands in the global out and
// statements after it run after. Leaves the function, or Lua's error value,
// on the stack and gives luaL_loadbuffer's status. Throws only when the chunk
// text cannot be allocated, before anything reaches Lua.
int LoadDistanceChunk(lua_State* L, const std::string& text);

// Rejected with Lua's message when text does not compile; accepted when it
// does, or when no state can be had to try (nothing is known about the text,
// so nothing is blamed). Nothing is run, so nothing can hang.
Verdict DistanceCompileVerdict(const std::string& text);

}  // namespace qm
