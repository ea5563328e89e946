#include "config/DistanceCheck.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

namespace qm {

int LoadDistanceChunk(lua_State* L, const std::string& text) {
    const std::string chunk = "out=" + text;
    return luaL_loadbuffer(L, chunk.data(), chunk.size(), "dist");
}

std::string DistanceCompileError(const std::string& text) {
    // A fresh state per check: nothing is shared with the camera's state or
    // carried from one check to the next, and loads are rare.
    lua_State* L = luaL_newstate();
    // Out of memory: nothing is known about the text, so nothing is blamed.
    if (L == nullptr) return {};
    std::string error;
    if (LoadDistanceChunk(L, text) != 0) {
        size_t length = 0;
        const char* message = lua_tolstring(L, -1, &length);
        error = message != nullptr ? std::string(message, length) : std::string("unknown error");
        if (error.empty()) error = "unknown error";
    }
    lua_close(L);
    return error;
}

}  // namespace qm
