/*
 * Compiles a distance text as a time-limited Lua assignment.
 */
#include "expr/DistanceChunk.h"

#include "expr/ExpressionState.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

namespace qm {

int LoadDistanceChunk(lua_State* L, const std::string& text) {
    // An empty text leaves a bare "out=", which Lua rejects as a syntax error.
    const std::string chunk = "out=" + text;
    return LoadSource(L, chunk.data(), chunk.size(), "dist", kDistanceCompileTimeLimitUs);
}

}  // namespace qm
