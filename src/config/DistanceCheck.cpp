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

Verdict DistanceCompileVerdict(const std::string& text) {
    // A fresh state per check: nothing is shared with the camera's state or
    // carried from one check to the next, and loads are rare.
    lua_State* L = luaL_newstate();
    if (L == nullptr) return {};
    Verdict verdict;
    if (LoadDistanceChunk(L, text) != 0) {
        size_t length = 0;
        const char* message = lua_tolstring(L, -1, &length);
        // A report that says nothing still says the text is wrong.
        verdict = Verdict::Rejected(0, message != nullptr && length != 0 ? std::string(message, length)
                                                                           : std::string("unknown error"));
    }
    lua_close(L);
    return verdict;
}

}  // namespace qm
