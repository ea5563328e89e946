#pragma once
// How a distance expression becomes Lua code.

#include <string>

struct lua_State;

namespace qm {

// Compiles text as the camera runs it: the chunk "out=" + text, named "dist"
// in Lua's messages, so the expression's value lands in the global out and
// statements after it run after. Leaves the function, or Lua's error value,
// on the stack and gives luaL_loadbuffer's status. Throws only when the chunk
// text cannot be allocated, before anything reaches Lua.
int LoadDistanceChunk(lua_State* L, const std::string& text);

}  // namespace qm
