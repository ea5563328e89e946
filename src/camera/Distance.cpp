#include <cstring>
#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "camera/Camera.h"
#include "config/Config.h"
#include "log/Logger.h"

lua_State* luaState = nullptr;

namespace {

// Registry keys: addresses nobody else can hand to Lua.
char runnerKey;
char chunkKey;

// The registry's chunk entry was compiled in compiledState from the text of
// compiledVersion. A state that is new (even at a recycled address) has no
// entry, so it compiles again.
lua_State* compiledState = nullptr;
uint64_t compiledVersion = 0;

void PushRegistry(lua_State* L, char* key) {
    lua_pushlightuserdata(L, key);
    lua_rawget(L, LUA_REGISTRYINDEX);
}

// Leaves the compiled chunk, or the error value of a text that does not
// compile, on top of the stack. A failed text is kept as its error value, so
// it keeps failing with the same message until the text changes; only running
// out of memory is left to be retried.
void PushChunk(lua_State* L) {
    const uint64_t version = Config.distanceVersion.load(std::memory_order_acquire);
    if (L == compiledState && version == compiledVersion) {
        PushRegistry(L, &chunkKey);
        if (!lua_isnil(L, -1))
            return;
        lua_settop(L, -2);
    }

    uint64_t copiedVersion = 0;
    bool copied = true;
    int status = LUA_ERRMEM;
    {
        // Only this block holds C++ objects, and nothing in it can raise a
        // Lua error (loading is protected), so no error jumps over them.
        std::string chunk;
        try {
            chunk = "out=" + CopyDistance(&copiedVersion);
        } catch (...) {
            copied = false;
        }
        if (copied)
            status = luaL_loadbuffer(L, chunk.data(), chunk.size(), "dist");
    }
    if (!copied) {
        lua_pushliteral(L, "not enough memory");
        return;
    }
    if (status == LUA_ERRMEM)
        return;

    lua_pushlightuserdata(L, &chunkKey);
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
    compiledState = L;
    compiledVersion = copiedVersion;
}

// Called protected with d and pitch; returns the distance. Everything the
// expression can break (a metatable on the globals, memory) fails in here and
// never reaches Lua's panic, which would end the game.
int RunExpression(lua_State* L) {
    lua_pushvalue(L, 1);
    lua_setfield(L, LUA_GLOBALSINDEX, "d");
    lua_pushvalue(L, 2);
    lua_setfield(L, LUA_GLOBALSINDEX, "pitch");

    PushChunk(L);
    const int status = lua_isfunction(L, -1) ? lua_pcall(L, 0, 0, 0) : LUA_ERRSYNTAX;
    if (status != 0) {
        const char* text = lua_tolstring(L, -1, nullptr);
        Logger::Instance()->Debug("lua error: %s", text != nullptr ? text : "");
        lua_settop(L, -2);
    }

    lua_getfield(L, LUA_GLOBALSINDEX, "out");
    lua_pushnumber(L, lua_tonumber(L, -1));
    return 1;
}

// LuaJIT (which many hosts ship as lua51.dll) runs compiled loops without
// looking at hooks, so the instruction limit holds only in its interpreter.
// PUC Lua has no jit table and is left as it is.
void SwitchOffCompiler(lua_State* L) {
    lua_getfield(L, LUA_GLOBALSINDEX, "jit");
    if (lua_istable(L, -1)) {
        for (const char* name : {"off", "flush"}) {
            lua_getfield(L, -1, name);
            if (lua_isfunction(L, -1))
                lua_call(L, 0, 0);
            else
                lua_settop(L, -2);
        }
    }
    lua_settop(L, -2);
}

int InstallRunner(lua_State* L) {
    SwitchOffCompiler(L);
    lua_pushlightuserdata(L, &runnerKey);
    lua_pushcfunction(L, RunExpression);
    lua_rawset(L, LUA_REGISTRYINDEX);
    return 0;
}

// Once over budget every further instruction fails as well, so a pcall inside
// the expression cannot swallow the stop and loop on.
void StopRunaway(lua_State* L, lua_Debug*) {
    lua_sethook(L, StopRunaway, LUA_MASKCOUNT, 1);
    lua_pushliteral(L, "distance expression stopped: too many instructions");
    lua_error(L);
}

}  // namespace

float QM_HOSTCALL EvaluateDistance(float d) {
    lua_State* L = luaState;
    if (L == nullptr)
        return d;

    // The host asks only during an update; without a camera there is no pitch
    // to give, and 0 is better than a stale one.
    float pitch = 0.0f;
    if (const uint8_t* camera = currentCamera.load(std::memory_order_relaxed))
        std::memcpy(&pitch, camera + host::kPitch, sizeof pitch);

    PushRegistry(L, &runnerKey);
    if (!lua_isfunction(L, -1)) {
        lua_settop(L, -2);
        if (lua_cpcall(L, InstallRunner, nullptr) != 0) {
            lua_settop(L, -2);
            return d;
        }
        PushRegistry(L, &runnerKey);
    }
    lua_pushnumber(L, static_cast<double>(d));
    lua_pushnumber(L, static_cast<double>(pitch));

    lua_sethook(L, StopRunaway, LUA_MASKCOUNT, kDistanceInstructionLimit);
    const int status = lua_pcall(L, 2, 1, 0);
    lua_sethook(L, nullptr, 0, 0);

    // A failure outside the chunk itself means the expression broke the
    // globals it is given: the host's own distance is the safe answer.
    float result = d;
    if (status == 0) {
        result = static_cast<float>(lua_tonumber(L, -1));
    } else {
        const char* text = lua_tolstring(L, -1, nullptr);
        Logger::Instance()->Debug("lua error: %s", text != nullptr ? text : "");
    }
    lua_settop(L, -2);
    return result;
}
