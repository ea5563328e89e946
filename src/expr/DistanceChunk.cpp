#include "expr/DistanceChunk.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

namespace qm {

int LoadDistanceChunk(lua_State* L, const std::string& text) {
    const std::string chunk = "out=" + text;
    return luaL_loadbuffer(L, chunk.data(), chunk.size(), "dist");
}

}  // namespace qm
