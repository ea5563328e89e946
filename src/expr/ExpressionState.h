#pragma once
// The Lua state the distance expression runs in. An expression comes from an
// INI file, which players share; it computes a number, so it gets Lua and its
// libraries but nothing that reaches outside the game (files, commands,
// native libraries, the debug hooks that guard its running time), and its
// memory is bounded so a runaway table or string cannot take the game's.

#include <cstddef>
#include <cstdint>

struct lua_State;

namespace qm {
class EvaluationBounds;
}

namespace qm {

// The most a state from NewExpressionState may hold; beyond it an allocation
// fails and the expression fails with Lua's "not enough memory". Small on
// purpose: sorting, concatenating or collecting what the state holds is one
// library call that no instruction count interrupts, and at this size each
// stays within a few milliseconds (measured in the distance benchmark).
inline constexpr size_t kExpressionMemoryLimit = 4u << 20;

// A new state whose allocator keeps to the limit, or, with a Lua library that
// accepts no allocator of ours (64-bit LuaJIT), a plain luaL_newstate. Null
// when no state can be had. No library is opened yet.
lua_State* NewExpressionState();

// Closes a state from NewExpressionState (or any other).
void CloseExpressionState(lua_State* L);

// After luaL_openlibs: takes away io, debug, package/require/module,
// dofile/loadfile, the os functions that run commands, end the process, touch
// files or change the locale, newproxy (whose finalizers run where no
// instruction count reaches), and LuaJIT's jit/ffi (after switching the
// compiler off, whose loops would never reach the instruction count: LuaJIT
// runs compiled loops without looking at hooks).
void RestrictExpressionLibraries(lua_State* L);

// Compiles source text as luaL_loadbuffer does, in slices: between two the
// compile is charged to the evaluation in hand, if any (it fails with the
// evaluation's stop), and, when timeLimitUs is given, fails once it has
// taken longer. Lua's code generator can take time that grows with the
// square of a text (a long chain of "or"), all inside one library call.
// Leaves the function or the error value on the stack; gives lua_load's
// status.
int LoadSource(lua_State* L, const char* text, size_t length, const char* name, int64_t timeLimitUs = 0);

// Whether L runs on the limited allocator (else the limit is watched by the
// evaluation's hooks).
bool ExpressionStateHasOwnAllocator(lua_State* L);

// Bytes the limited allocator of L holds now; 0 for a state without one.
size_t ExpressionMemoryInUse(lua_State* L);

// Ties bounds to the limited allocator of L, which charges them; false for a
// state without one.
bool TieAllocatorBounds(lua_State* L, EvaluationBounds* bounds);
// The bounds tied to the limited allocator of L; null for a state without
// one, or with none tied.
EvaluationBounds* AllocatorBounds(lua_State* L);

}  // namespace qm
