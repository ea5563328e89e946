/*
 * Creates, restricts and closes the Lua state that expressions run in, and caps its memory. The
 * allocator counts live bytes in a Budget that the state carries as allocator user data, so later
 * calls recover it from the state itself. When lua_newstate fails, a plain luaL_newstate state
 * without a Budget takes its place.
 */
#include "camera/ExpressionState.h"

#include <cstdlib>
#include <initializer_list>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

namespace qm {

namespace {

struct Budget {
    size_t used = 0;
};

void* LimitedAlloc(void* ud, void* ptr, size_t osize, size_t nsize) {
    auto* budget = static_cast<Budget*>(ud);
    const size_t old = ptr ? osize : 0;
    if (nsize == 0) {
        std::free(ptr);
        budget->used -= old;
        return nullptr;
    }
    // Subtracting keeps the test from wrapping, as used never exceeds the limit. With 100 bytes
    // left, growing a block from 50 to 200 needs 150 more and is refused.
    if (nsize > old && nsize - old > kExpressionMemoryLimit - budget->used) return nullptr;
    void* block = std::realloc(ptr, nsize);
    if (!block) {
        // Lua takes a shrink for granted; the old block still serves.
        if (nsize <= old) return ptr;
        return nullptr;
    }
    budget->used = budget->used - old + nsize;
    return block;
}

Budget* BudgetOf(lua_State* L) {
    void* ud = nullptr;
    // Checking the function first keeps another allocator's user data from being taken for a
    // Budget.
    return lua_getallocf(L, &ud) == LimitedAlloc ? static_cast<Budget*>(ud) : nullptr;
}

void Remove(lua_State* L, const char* table, const char* const* names) {
    lua_getfield(L, LUA_GLOBALSINDEX, table);
    if (lua_istable(L, -1)) {
        for (; *names; ++names) {
            lua_pushnil(L);
            lua_setfield(L, -2, *names);
        }
    }
    lua_pop(L, 1);
}

}  // namespace

lua_State* NewExpressionState() {
    auto* budget = new Budget;
    lua_State* L = lua_newstate(LimitedAlloc, budget);
    if (L) return L;
    delete budget;
    return luaL_newstate();
}

void CloseExpressionState(lua_State* L) {
    if (!L) return;
    // Fetched while L still exists, but deleted after lua_close, which frees its blocks through
    // LimitedAlloc and updates the count.
    Budget* budget = BudgetOf(L);
    lua_close(L);
    delete budget;
}

void SwitchOffCompiler(lua_State* L) {
    const int top = lua_gettop(L);
    lua_getfield(L, LUA_GLOBALSINDEX, "jit");
    if (lua_istable(L, -1)) {
        // Traces already compiled would run on without the count hook, so they are flushed too.
        for (const char* f : {"off", "flush"}) {
            lua_getfield(L, -1, f);
            if (lua_isfunction(L, -1)) lua_pcall(L, 0, 0, 0);
            lua_settop(L, top + 1);  // the jit table alone again
        }
    }
    lua_settop(L, top);
}

void RestrictExpressionLibraries(lua_State* L) {
    const int top = lua_gettop(L);
    // Switched off before jit goes, so nothing can switch it on again.
    SwitchOffCompiler(L);

    static const char* const globals[] = {"io", "debug", "package", "require", "module",
                                          "dofile", "loadfile", "jit", "ffi",
                                          // its finalizers run with hooks off:
                                          // an endless one could not be stopped
                                          "newproxy", nullptr};
    for (const char* const* g = globals; *g; ++g) {
        lua_pushnil(L);
        lua_setfield(L, LUA_GLOBALSINDEX, *g);
    }
    static const char* const osNames[] = {"execute", "exit", "remove", "rename",
                                          "tmpname", "getenv", "setlocale", nullptr};
    Remove(L, "os", osNames);
    lua_settop(L, top);
}

// Also 0 for a fallback state, whose memory is not counted here.
size_t ExpressionMemoryInUse(lua_State* L) {
    Budget* budget = BudgetOf(L);
    return budget ? budget->used : 0;
}

}  // namespace qm
