#include <gtest/gtest.h>

#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "expr/ExpressionState.h"

namespace qm {

namespace {

struct State {
    lua_State* L;
    State() : L(NewExpressionState()) {
        luaL_openlibs(L);
        RestrictExpressionLibraries(L);
    }
    ~State() { CloseExpressionState(L); }

    // The type name of a global expression, e.g. "os.execute".
    std::string TypeOf(const std::string& expression) {
        const std::string chunk = "return type(" + expression + ")";
        EXPECT_EQ(luaL_dostring(L, chunk.c_str()), 0) << lua_tostring(L, -1);
        std::string type = lua_tostring(L, -1);
        lua_settop(L, 0);
        return type;
    }
};

// What an expression from a shared INI file can still reach, and what it
// cannot: nothing that runs commands, touches files, loads native code, ends
// the game or lifts the instruction limit.
TEST(ExpressionState, KeepsTheLanguageAndTakesAwayTheWayOut) {
    State s;
    const struct {
        const char* expression;
        const char* type;
    } cases[] = {
        {"math.max", "function"},  {"string.format", "function"}, {"table.insert", "function"},
        {"os.time", "function"},   {"os.clock", "function"},      {"os.date", "function"},
        {"pcall", "function"},     {"loadstring", "function"},    {"coroutine.create", "function"},
        {"io", "nil"},             {"debug", "nil"},              {"package", "nil"},
        {"require", "nil"},        {"module", "nil"},             {"dofile", "nil"},
        {"loadfile", "nil"},       {"jit", "nil"},                {"ffi", "nil"},
        {"os.execute", "nil"},     {"os.exit", "nil"},            {"os.remove", "nil"},
        {"os.rename", "nil"},      {"os.tmpname", "nil"},         {"os.getenv", "nil"},
        {"os.setlocale", "nil"},   {"newproxy", "nil"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression);
        EXPECT_EQ(s.TypeOf(c.expression), c.type);
    }
    EXPECT_EQ(lua_gettop(s.L), 0);
}

// An expression that keeps growing a global fails with Lua's own memory
// error once the state holds the limit; the state stays usable, and what it
// held is given back when the garbage goes.
TEST(ExpressionState, MemoryStopsAtTheLimitAndTheStateCarriesOn) {
    State s;
    const size_t start = ExpressionMemoryInUse(s.L);
    ASSERT_GT(start, 0u);

    const char* grow = "t = {} local s = string.rep('x', 1024 * 1024) for i = 1, 1000 do t[i] = s .. i end";
    ASSERT_NE(luaL_dostring(s.L, grow), 0);
    EXPECT_NE(std::string(lua_tostring(s.L, -1)).find("not enough memory"), std::string::npos);
    lua_settop(s.L, 0);
    EXPECT_LE(ExpressionMemoryInUse(s.L), kExpressionMemoryLimit);

    ASSERT_EQ(luaL_dostring(s.L, "t = nil collectgarbage() return 2 * 21"), 0);
    EXPECT_EQ(lua_tonumber(s.L, -1), 42);
    lua_settop(s.L, 0);
    EXPECT_LT(ExpressionMemoryInUse(s.L), start + (1u << 20));
}

TEST(ExpressionState, ClosingAnyStateIsSafe) {
    CloseExpressionState(nullptr);
    lua_State* plain = luaL_newstate();
    EXPECT_EQ(ExpressionMemoryInUse(plain), 0u);
    CloseExpressionState(plain);
}

}  // namespace

}  // namespace qm
