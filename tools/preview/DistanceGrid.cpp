#include "preview/DistanceGrid.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "camera/Camera.h"
#include "camera/ExpressionState.h"
#include "camera/HostCamera.h"
#include "config/Config.h"
#include "config/DistanceCheck.h"

namespace qm {

namespace {

constexpr size_t kMaxNotes = 3;

std::string Cell(float d, float pitch) {
    char text[96];
    std::snprintf(text, sizeof text, "d = %g, pitch = %g", d, pitch);
    return text;
}

void Note(std::vector<std::string>& notes, std::set<std::string>& seen, const std::string& what,
          const std::string& where) {
    if (notes.size() < kMaxNotes && seen.insert(what).second) notes.push_back(what + " (first at " + where + ")");
}

std::set<std::string> GlobalNames(lua_State* L) {
    std::set<std::string> names;
    lua_pushnil(L);
    while (lua_next(L, LUA_GLOBALSINDEX) != 0) {
        lua_pop(L, 1);
        if (lua_type(L, -1) == LUA_TSTRING) names.insert(lua_tostring(L, -1));
    }
    return names;
}

// The same state the game's expression runs in.
lua_State* FreshState() {
    lua_State* L = NewExpressionState();
    if (L != nullptr) {
        luaL_openlibs(L);
        RestrictExpressionLibraries(L);
    }
    return L;
}

// As in the game: once over the limit every further instruction fails too,
// so a pcall in the expression cannot swallow the stop and loop on.
void StopRunaway(lua_State* L, lua_Debug*) {
    lua_sethook(L, StopRunaway, LUA_MASKCOUNT, 1);
    lua_pushliteral(L, "ran more than 100,000 Lua instructions and was stopped there");
    lua_error(L);
}

// The evaluator reports nothing (it must stay silent inside the game), so the
// same chunk runs once more here, under the same instruction limit, to learn
// why a cell failed. The value shown always comes from the evaluator.
void Diagnose(const std::string& expression, float d, float pitch, DistanceGrid& grid, std::set<std::string>& seen) {
    lua_State* L = FreshState();
    // The game's state: LuaJIT's compiler is already off in it, so a runaway
    // expression reaches the instruction count here too.
    if (L == nullptr) return;
    lua_pushnumber(L, d);
    lua_setfield(L, LUA_GLOBALSINDEX, "d");
    lua_pushnumber(L, pitch);
    lua_setfield(L, LUA_GLOBALSINDEX, "pitch");
    // A chunk that does not compile is reported by the compile check.
    if (LoadDistanceChunk(L, expression) == 0) {
        lua_sethook(L, StopRunaway, LUA_MASKCOUNT, kDistanceInstructionLimit);
        if (lua_pcall(L, 0, 0, 0) != 0) {
            const char* message = lua_tostring(L, -1);
            Note(grid.runErrors, seen, message != nullptr ? message : "an error without a message", Cell(d, pitch));
        } else {
            lua_getfield(L, LUA_GLOBALSINDEX, "out");
            if (!lua_isnumber(L, -1))
                Note(grid.notNumbers, seen, std::string("out is ") + luaL_typename(L, -1), Cell(d, pitch));
        }
    }
    CloseExpressionState(L);
}

}  // namespace

DistanceGrid EvaluateGrid(const std::vector<float>& distances, const std::vector<float>& pitches) {
    DistanceGrid grid;
    grid.distances = distances;
    grid.pitches = pitches;
    const std::string expression = CopyDistance();

    // Only the pitch is read from the camera during an evaluation.
    alignas(16) static uint8_t camera[0x400];
    lua_State* const savedState = luaState;
    uint8_t* const savedCamera = currentCamera.load(std::memory_order_relaxed);
    std::set<std::string> seen, kept;

    for (float d : distances) {
        std::vector<float> row;
        for (float pitch : pitches) {
            std::memcpy(camera + host::kPitch, &pitch, sizeof pitch);
            lua_State* L = FreshState();
            if (L == nullptr) {
                row.push_back(0.0f);
                continue;
            }
            const std::set<std::string> before = GlobalNames(L);
            luaState = L;
            currentCamera.store(camera, std::memory_order_relaxed);
            row.push_back(EvaluateDistance(d));
            currentCamera.store(savedCamera, std::memory_order_relaxed);
            luaState = savedState;

            for (const std::string& name : GlobalNames(L))
                if (!before.count(name) && name != "d" && name != "pitch" && name != "out" && kept.insert(name).second)
                    grid.keptGlobals.push_back(name);
            CloseExpressionState(L);
            Diagnose(expression, d, pitch, grid, seen);
        }
        grid.values.push_back(std::move(row));
    }
    return grid;
}

}  // namespace qm
