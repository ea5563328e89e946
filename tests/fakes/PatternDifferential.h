#pragma once
// Differential check of the bounded pattern functions against the Lua
// library's own: a Lua chunk that makes random subjects and patterns from a
// seed and compares find, match, gmatch and gsub of the table `theirs` with
// those of `ours`. Shared by the native test (Debian's liblua5.1) and the
// Windows test program (each lua51.dll build).

#include <cstdint>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

namespace qm::patterndiff {

// Lua 5.1's classes only: LuaJIT also knows 5.2's %g, which 5.1 (and so the
// bounded functions) read as the letter g.
// Returns nil when every case agreed, else a text naming the first that did
// not. Arguments: seed, cases, whether error messages must agree as well.
inline constexpr const char* kChunk = R"LUA(
local seed, cases, messages = ...
local function rnd(n)
  seed = (seed * 1103515245 + 12345) % 2147483648
  return seed % n + 1
end
local function pick(t) return t[rnd(#t)] end
local letters = {'a', 'b', 'c', 'x', ' ', '1', '2', '(', ')', '.', '-', '%', '[', ']', '^', '$', '_'}
local items = {'a', 'b', 'c', 'x', '.', '%a', '%d', '%s', '%w', '%p', '%x', '%l', '%u', '%A', '%S', '%%',
  '%.', '%(', '%)', '[ab]', '[^a]', '[a-c]', '[%a_]', '[%]]', '[]]', '[a-]', '[-a]', '%z', '1', ' '}
local quantifiers = {'', '', '', '*', '+', '-', '?'}
local specials = {'()', '%b()', '%bab', '%f[%a]', '%f[%s]', '%1', '%2', '$', '[a', '%', '(', ')', '%f',
  '%b', '%0', '[^]'}
local function subject()
  local t = {}
  for i = 1, rnd(14) - 1 do t[i] = pick(letters) end
  return table.concat(t)
end
local function pattern()
  local t, open = {}, 0
  if rnd(4) == 1 then t[#t + 1] = '^' end
  for i = 1, rnd(6) do
    local r = rnd(10)
    if r <= 6 then t[#t + 1] = pick(items) .. pick(quantifiers)
    elseif r == 7 and open < 3 then t[#t + 1] = '(' open = open + 1
    elseif r == 8 and open > 0 then t[#t + 1] = ')' open = open - 1
    else t[#t + 1] = pick(specials) end
  end
  for i = 1, open do if rnd(5) > 1 then t[#t + 1] = ')' end end
  if rnd(5) == 1 then t[#t + 1] = '$' end
  return table.concat(t)
end
local function show(ok, ...)
  local t = {tostring(ok)}
  for i = 1, select('#', ...) do
    local v = select(i, ...)
    t[#t + 1] = type(v) .. ':' .. tostring(v)
  end
  if not ok and not messages then return 'false' end
  return table.concat(t, ' ')
end
local function all(lib, s, p)
  local ok, it = pcall(lib.gmatch, s, p)
  if not ok then return show(ok, it) end
  local out = {}
  for n = 1, 20 do
    local r = {pcall(it)}
    if not r[1] then out[#out + 1] = show(false, r[2]) break end
    if r[2] == nil then break end
    out[#out + 1] = show(unpack(r))
  end
  return table.concat(out, '|')
end
local replacements = {'<%0>', '%1', '%%', 'x%', '%2%1', function(a, b) return b or a end,
  {a = 'A', ab = false, x = 1}, function() return {} end}
for i = 1, cases do
  local s, p = subject(), pattern()
  local init = rnd(8) - 4
  local repl = pick(replacements)
  local n = rnd(4) == 1 and rnd(3) or nil
  local checks = {
    {'find', function(lib) return show(pcall(lib.find, s, p, init)) end},
    {'find plain', function(lib) return show(pcall(lib.find, s, p, init, true)) end},
    {'match', function(lib) return show(pcall(lib.match, s, p, init)) end},
    {'gmatch', function(lib) return all(lib, s, p) end},
    {'gsub', function(lib) return show(pcall(lib.gsub, s, p, repl, n)) end},
  }
  for _, c in ipairs(checks) do
    local a, b = c[2](theirs), c[2](ours)
    if a ~= b then
      return string.format('%s(%q, %q) case %d: library %s, ours %s', c[1], s, p, i, a, b)
    end
  end
end
return nil
)LUA";

// The pattern functions string holds now, in a table named global.
inline void KeepPatternFunctions(lua_State* L, const char* global) {
    const char* names[] = {"find", "match", "gmatch", "gsub"};
    lua_newtable(L);
    lua_getglobal(L, "string");
    for (const char* name : names) {
        lua_getfield(L, -1, name);
        lua_setfield(L, -3, name);
    }
    lua_pop(L, 1);
    lua_setglobal(L, global);
}

// Runs the check in a fresh state of L's library: `theirs` is the library's
// own string functions, `ours` what openBounded puts in their place. Returns
// an empty text when all agreed, else the first difference (or the error).
template <typename OpenBounded>
inline const char* Run(lua_State* L, OpenBounded openBounded, uint32_t seed, int cases, bool messages) {
    luaL_openlibs(L);
    KeepPatternFunctions(L, "theirs");
    openBounded(L);
    KeepPatternFunctions(L, "ours");
    if (luaL_loadstring(L, kChunk) != 0) return lua_tostring(L, -1);
    lua_pushnumber(L, seed);
    lua_pushnumber(L, cases);
    lua_pushboolean(L, messages);
    if (lua_pcall(L, 3, 1, 0) != 0) return lua_tostring(L, -1);
    return lua_isnil(L, -1) ? "" : lua_tostring(L, -1);
}

}  // namespace qm::patterndiff
