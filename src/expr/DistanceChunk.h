#pragma once
// How a distance expression becomes Lua code.

#include <cstdint>
#include <string>

struct lua_State;

namespace qm {

// How long the settings task may take to compile a distance text: a text
// that takes longer (a chain of "or" hundreds of KB long) does not compile.
inline constexpr int64_t kDistanceCompileTimeLimitUs = 250000;

// Compiles text as the camera runs it: the chunk "out=" + text, named "dist"
// in Lua's messages, so the expression's value lands in the global out and
// statements after it run after, within kDistanceCompileTimeLimitUs. Leaves
// the function, or Lua's error value, on the stack and gives the load's
// status. Throws only when the chunk text cannot be allocated, before
// anything reaches Lua.
int LoadDistanceChunk(lua_State* L, const std::string& text);

}  // namespace qm
